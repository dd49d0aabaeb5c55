/*
 * rsa_gen_params.cpp: the RSAGenParams type, which Python code fills in
 * (key size, public exponent) and key-pair generation hands to NSS as its
 * PK11RSAGenParams.
 */
#include "core/core.h"
#include "keys/rsa_gen_params.h"

namespace pkwrap {

namespace {

// Settings for RSA key-pair generation are kept in one PK11RSAGenParams embedded by value in the
// Python object, so there is no reference or separate allocation to manage. tp_new fills in
// working defaults, tp_init overwrites both fields from its arguments, and the attribute setters
// change one field at a time after a shared check of the new value. Initialization, the getters,
// the setters and str() hold a CriticalSection on the object while they use the struct.
RSAGenParamsObject *as_gen_params(PyObject *self)
{
    return reinterpret_cast<RSAGenParamsObject *>(self);
}

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

PyObject *RSAGenParams_new(PyTypeObject *type, PyObject *, PyObject *)
{
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr)
        return nullptr;
    // Set here as well as in tp_init, so an object whose __init__ never runs (a subclass that does
    // not call the base one, say) still carries 1024 bits and exponent 65537.
    as_gen_params(self)->params.keySizeInBits = 1024;
    as_gen_params(self)->params.pe = 0x10001;
    return self;
}

int RSAGenParams_init(PyObject *self, PyObject *args, PyObject *kwds)
{
    CriticalSection locked(self);
    static const char *kwlist[] = {"key_size", "exponent", nullptr};
    // PyArg_ParseTupleAndKeywords leaves the variable of an omitted argument untouched, so the
    // locals must start at the defaults. Calling __init__ again without arguments therefore resets
    // both fields.
    int key_size = 1024;
    unsigned long exponent = 0x10001;
    // The local types must match the format: "i" writes an int and "k" an unsigned long. The
    // struct is written only after parsing succeeds, so a failed call keeps the old settings.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|ik:RSAGenParams", const_cast<char **>(kwlist),
                                     &key_size, &exponent))
        return -1;
    as_gen_params(self)->params.keySizeInBits = key_size;
    as_gen_params(self)->params.pe = exponent;
    return 0;
}

void RSAGenParams_dealloc(PyObject *self)
{
    // The struct owns nothing, so only the object's memory is released, through the tp_free of its
    // actual type, which may be a subclass.
    Py_TYPE(self)->tp_free(self);
}

PyObject *RSAGenParams_str(PyObject *self)
{
    CriticalSection locked(self);
    const PK11RSAGenParams &p = as_gen_params(self)->params;
    return PyUnicode_FromFormat("key_size=%d public_exponent=%lu", p.keySizeInBits, p.pe);
}

/* ------------------------------------------------------------------ */
/* Attributes                                                          */
/* ------------------------------------------------------------------ */

/* The new value as a C long; false with TypeError (delete, not an int) or OverflowError. */
bool long_for_attribute(PyObject *value, const char *name, long *out)
{
    // Python passes nullptr for "del obj.attr". This test must come first, because PyLong_Check
    // reads the object it is given.
    if (value == nullptr) {
        PyErr_Format(PyExc_TypeError, "Cannot delete the %s attribute", name);
        return false;
    }
    // A float is refused rather than truncated, while a bool passes as an int subclass: True is
    // stored as 1.
    if (!PyLong_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be a integer, not %.200s", name, Py_TYPE(value)->tp_name);
        return false;
    }
    long v = PyLong_AsLong(value);
    // -1 is both a legal value and the error marker, so only a pending exception tells them apart.
    if (v == -1 && PyErr_Occurred())
        return false;
    *out = v;
    return true;
}

PyObject *RSAGenParams_get_key_size(PyObject *self, void *)
{
    CriticalSection locked(self);
    return PyLong_FromLong(as_gen_params(self)->params.keySizeInBits);
}

// With a 64-bit long, assigning 2**32 + 2048 stores 2048, whereas the constructor's "i" format
// raises OverflowError for the same number.
int RSAGenParams_set_key_size(PyObject *self, PyObject *value, void *)
{
    CriticalSection locked(self);
    long v = 0;
    if (!long_for_attribute(value, "key_size", &v))
        return -1;
    // NSS counts key sizes in an int: a larger value keeps its low 32 bits.
    as_gen_params(self)->params.keySizeInBits = static_cast<int>(static_cast<unsigned int>(v));
    return 0;
}

PyObject *RSAGenParams_get_public_exponent(PyObject *self, void *)
{
    CriticalSection locked(self);
    // Read as unsigned, matching the field, so an exponent with the top bit set comes back
    // positive.
    return PyLong_FromUnsignedLong(as_gen_params(self)->params.pe);
}

int RSAGenParams_set_public_exponent(PyObject *self, PyObject *value, void *)
{
    CriticalSection locked(self);
    long v = 0;
    if (!long_for_attribute(value, "public_exponent", &v))
        return -1;
    as_gen_params(self)->params.pe = static_cast<unsigned long>(v);
    return 0;
}

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyGetSetDef RSAGenParams_getset[] = {
    {"key_size", entry<RSAGenParams_get_key_size>, entry<RSAGenParams_set_key_size>,
     "key_size -> int\n\nThe size of the RSA modulus to generate, in bits.", nullptr},
    {"public_exponent", entry<RSAGenParams_get_public_exponent>,
     entry<RSAGenParams_set_public_exponent>,
     "public_exponent -> int\n\nThe public exponent of the keys to generate.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// No Py_TPFLAGS_HAVE_GC and no traverse slot: the struct holds no Python references, so the base
// type itself cannot form a cycle.
PyTypeObject RSAGenParamsType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.RSAGenParams", sizeof(RSAGenParamsObject));
    t.tp_dealloc = entry<RSAGenParams_dealloc>;
    t.tp_str = entry<RSAGenParams_str>;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "RSAGenParams(key_size=1024, exponent=0x10001)\n\n"
               ":Parameters:\n"
               "    key_size : integer\n"
               "        the size of the modulus in bits\n"
               "    exponent : integer\n"
               "        the public exponent\n\n"
               "The settings of RSA key-pair generation.\n";
    t.tp_getset = RSAGenParams_getset;
    t.tp_init = entry<RSAGenParams_init>;
    t.tp_new = entry<RSAGenParams_new>;
    return t;
}();

}  // namespace pkwrap
