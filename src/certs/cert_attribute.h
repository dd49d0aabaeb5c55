/*
 * cert_attribute.h: the CertAttribute type (one attribute of a PKCS #10
 * certificate request: its type OID and its values), its C-side
 * constructor, and the decoding of the extension-request attribute that
 * requests share with it.
 */
#ifndef PKWRAP_CERTS_CERT_ATTRIBUTE_H
#define PKWRAP_CERTS_CERT_ATTRIBUTE_H

#include <Python.h>
#include <certt.h>
#include <secoidt.h>

namespace pkwrap {

/*
 * Everything lives in the object's own arena, filled once when the
 * attribute is built from a request and never changed after, so the
 * pointers stay good for the object's whole life.
 */
struct CertAttributeObject {
    PyObject_HEAD
    PLArenaPool *arena;
    SECItem type;                    /* the attribute type OID */
    SECItem **values;                /* copies of the values (ordinary attributes) */
    SECOidTag tag;                   /* attribute_type_tag of type */
    Py_ssize_t count;                /* values, or decoded extensions */
    CERTCertExtension **extensions;  /* the extension-request attribute's extensions */
    bool built;                      /* false for one made from Python */
};

extern PyTypeObject CertAttributeType;

/*
 * SECOID_FindOIDTag of an attribute type; SEC_OID_UNKNOWN for an empty one,
 * which NSS's table would otherwise match against its pseudo-OIDs.
 */
SECOidTag attribute_type_tag(const SECItem *type) noexcept;

/*
 * The SEQUENCE OF Extension held as the first value of an extension-request
 * attribute, decoded into arena (null: the sequence was empty).  An
 * attribute without a value sets SEC_ERROR_INVALID_ARGS; any failure leaves
 * an NSS error code set for set_error_from_nspr.
 */
SECStatus decode_extension_request(PLArenaPool *arena, const CERTAttribute *attribute,
                                   CERTCertExtension ***extensions) noexcept;

/*
 * A new CertAttribute holding copies of attribute's type and values (or of
 * its decoded extensions), independent of the request it came from;
 * nullptr with NSPRError.  Runs no Python code on success: the object is
 * not collected.
 */
PyObject *CertAttribute_new_from_CERTAttribute(const CERTAttribute *attribute) noexcept;

}  // namespace pkwrap

#endif
