/*
 * secitem.h: the SecItem type (private octets, NSS item type, kind) and
 * its C-side constructor.
 */
#ifndef PKWRAP_ITEMS_SECITEM_H
#define PKWRAP_ITEMS_SECITEM_H

#include <Python.h>
#include <secitem.h>

namespace pkwrap {


/* What a SecItem's octets hold; selects its str() rendering. */
enum SecItemKind : int {
    KindPlain = 0,
    KindUserData = 1,
    KindDerName = 2,
    KindSignedDer = 4,
    KindSignature = 5,
    KindAlgorithmOid = 6,
    KindIv = 7,
    KindWrappedKey = 8,
    KindExtensionOid = 9,
    KindExtensionValue = 10,
    KindOid = 11,
    KindText = 12,
    KindCertDer = 14,
    KindMechanismParam = 15,
};

struct SecItemObject {
    PyObject_HEAD
    SECItem item;        /* data is a private PyMem copy, never NSS's */
    int kind;            /* a SecItemKind */
    int buffer_exports;  /* views handed out and not yet released */
};

extern PyTypeObject SecItemType;

inline bool SecItem_Check(PyObject *obj) noexcept { return PyObject_TypeCheck(obj, &SecItemType); }
inline SECItem *SecItem_item(PyObject *obj) noexcept { return &reinterpret_cast<SecItemObject *>(obj)->item; }

/*
 * New SecItem holding a copy of item, or nullptr.  A null item gives nullptr
 * with no exception: callers that may pass one check first.
 */
extern "C" PyObject *SecItem_new_from_SECItem(const SECItem *item, int kind) noexcept;

/* Replaces self's octets with a copy of data; 0 or -1 with MemoryError. */
int SecItem_init_from_data(SecItemObject *self, const void *data, Py_ssize_t len,
                           SECItemType type, int kind) noexcept;

}  // namespace pkwrap

#endif
