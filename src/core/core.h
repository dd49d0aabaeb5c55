/*
 * core.h: the plumbing every part of pkwrap.pkwrap includes: reference and
 * NSS owners, argument owners, GIL guards, errors, the entry barrier and
 * NSS state, type-object helpers and the process-wide state.  It includes
 * no NSS header beyond what the owners need; a file includes the NSS
 * headers it uses itself.
 */
#ifndef PKWRAP_CORE_H
#define PKWRAP_CORE_H

#include <Python.h>
#include <structmember.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/args.h"
#include "core/entry.h"
#include "core/errors.h"
#include "core/free_threading.h"
#include "core/gil.h"
#include "core/nss_owners.h"
#include "core/nss_ref.h"
#include "core/nss_state.h"
#include "core/pyref.h"
#include "core/state.h"
#include "core/text.h"
#include "core/types.h"

#endif
