/*
 * pkcs12_export.h: the C callbacks pkcs12_export hands NSS
 * (pkcs12_export_methods holds the module function itself).
 */
#ifndef PKWRAP_PKCS12_PKCS12_EXPORT_H
#define PKWRAP_PKCS12_PKCS12_EXPORT_H

#include <Python.h>
#include <prtypes.h>

namespace pkwrap {

/*
 * NSS's UCS-2/ASCII conversion (PORT_SetUCS2_ASCIIConversionFunction),
 * done as UCS-2/UTF-8.  NSS's UCS-2 is big-endian; swap_bytes says that
 * the UCS-2 input is little-endian, which matters only when converting
 * from UCS-2.  An odd-length UCS-2 input fails.
 */
extern "C" PRBool ucs2_ascii_conversion(PRBool to_unicode, unsigned char *input,
                                        unsigned int input_len, unsigned char *output,
                                        unsigned int output_capacity, unsigned int *output_len,
                                        PRBool swap_bytes) noexcept;

/*
 * SEC_PKCS12Encode's output function: arg is a PyObject ** holding the
 * bytes so far, each chunk is appended to them.  When memory runs out the
 * slot is left NULL with MemoryError set, and later chunks are dropped.
 * Called with the GIL held.
 */
extern "C" void pkcs12_output_append(void *arg, const char *chunk, unsigned long len) noexcept;

}  // namespace pkwrap

#endif
