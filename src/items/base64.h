/*
 * base64.h: base64 text, bare or inside PEM armour, to octets.
 */
#ifndef PKWRAP_ITEMS_BASE64_H
#define PKWRAP_ITEMS_BASE64_H

#include <Python.h>
#include <secitem.h>

namespace pkwrap {

/*
 * Decodes base64 text, bare or inside PEM armour, into out (octets allocated
 * by NSS: release them with SECITEM_FreeItem(out, PR_FALSE)).  Text with a
 * NUL inside is refused.  0, or -1 with an exception and out empty.
 */
int pem_or_base64_decode(SECItem *out, const char *text, Py_ssize_t len) noexcept;

}  // namespace pkwrap

#endif
