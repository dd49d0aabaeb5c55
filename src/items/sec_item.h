/*
 * sec_item.h: the SecItem type (private octets, NSS item type, kind) and
 * its C-side constructor.
 */
#ifndef PKWRAP_ITEMS_SEC_ITEM_H
#define PKWRAP_ITEMS_SEC_ITEM_H

#include <Python.h>
#include <secitem.h>

#include "core/args.h"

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

/*
 * The item type is whatever int the creator gave (Python callers and C
 * modules may pass values NSS never defined).  Such a value cannot live in
 * a SECItemType in C++, so it is kept as an int in type_value, and
 * item.type always holds a SECItemType NSS knows: the same value, or
 * siBuffer for any other.  item is therefore safe to hand to NSS and to
 * copy as it is.
 */
struct SecItemObject {
    PyObject_HEAD
    SECItem item;        /* data is a private copy (in small, or from PyMem), never NSS's */
    int kind;            /* a SecItemKind */
    int buffer_exports;  /* views handed out and not yet released */
    int type_value;      /* the item type as given */
    /* Octets this short live here, without an allocation of their own:
     * OIDs, empty or NULL parameters, small integers. */
    unsigned char small[16];
};

extern PyTypeObject SecItemType;

inline bool SecItem_Check(PyObject *obj) noexcept { return PyObject_TypeCheck(obj, &SecItemType); }
inline SECItem *SecItem_item(PyObject *obj) noexcept { return &reinterpret_cast<SecItemObject *>(obj)->item; }

/* value as a SECItemType when NSS defines it, else siBuffer. */
constexpr SECItemType secitem_type_from_int(int value) noexcept
{
    return value >= siBuffer && value <= siBMPString ? static_cast<SECItemType>(value) : siBuffer;
}
/* The item type as the creator gave it (SecItem.type). */
inline int SecItem_type_value(PyObject *obj) noexcept
{
    return reinterpret_cast<SecItemObject *>(obj)->type_value;
}
/* The item type to hand to NSS: siBuffer when the given one is unknown. */
inline SECItemType SecItem_nss_type(PyObject *obj) noexcept { return SecItem_item(obj)->type; }

/*
 * Keeps a SecItem's octets in place for its scope, by holding an export of
 * them: SecItem.__init__ refuses with BufferError while it lasts.  For a
 * caller that reads a SecItem it was given while other code may run, a
 * finaliser or, with the GIL off, another thread.
 */
class SecItemHold {
public:
    /* false with an exception set */
    bool acquire(PyObject *secitem) noexcept
    {
        if (!view_.acquire(secitem))
            return false;
        item_ = SecItem_item(secitem);
        return true;
    }
    const SECItem *item() const noexcept { return item_; }
    /* NSS takes most items as non-const; none of the calls made with a held item writes it. */
    SECItem *mutable_item() const noexcept { return const_cast<SECItem *>(item_); }

private:
    BufferView view_;
    const SECItem *item_ = nullptr;
};

/*
 * New SecItem holding a copy of item, or nullptr.  A null item gives nullptr
 * with no exception: callers that may pass one check first.  The item's
 * type field is read as the int a C caller may have stored in it.
 */
extern "C" PyObject *SecItem_new_from_SECItem(const SECItem *item, int kind) noexcept;

/*
 * Replaces self's octets with a copy of data and sets its type (any int)
 * and kind; 0 or -1 with MemoryError (the item is then left empty).
 */
int SecItem_init_from_data(SecItemObject *self, const void *data, Py_ssize_t len, int type,
                           int kind) noexcept;

}  // namespace pkwrap

#endif
