/*
 * state.h: the module's process-wide state, made at start-up and kept for
 * the life of the process.
 */
#ifndef PKWRAP_CORE_STATE_H
#define PKWRAP_CORE_STATE_H

#include <Python.h>
#include <datetime.h>

namespace pkwrap {

/* What hex blocks in formatted output use; published as module constants. */
constexpr int OCTETS_PER_LINE_DEFAULT = 16;
constexpr const char *HEX_SEPARATOR_DEFAULT = ":";

extern PyObject *shared_empty_tuple;
extern PyObject *shared_empty_string;
extern PyDateTime_CAPI *datetime_api;

}  // namespace pkwrap

#endif
