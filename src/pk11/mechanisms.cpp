/*
 * mechanisms.cpp: mechanism parameters and translations: the
 * SecItem-or-None parameter converter, mechanism names for renderings, and
 * the module functions param_from_iv, param_from_algid, generate_new_param,
 * algtag_to_mechanism, mechanism_to_algtag, get_iv_length, get_block_size
 * and get_pad_mechanism.
 */
#include "core/core.h"
#include "core/lookups.h"
#include "items/sec_item.h"
#include "keys/algorithm_id.h"
#include "pk11/mechanisms.h"
#include "pk11/function_tables.h"
#include "pk11/pk11_sym_key.h"

#include <pk11pub.h>
#include <secerr.h>

#include <cstdio>

namespace pkwrap {

/* ------------------------------------------------------------------ */
/* Shared helpers                                                      */
/* ------------------------------------------------------------------ */

bool hold_secitem(PyObject *secitem, SecItemParamPtr &out) noexcept
{
    // Zeroed memory gives the record a null view and an empty item before anything can fail, so
    // giving it up early leaves no export to undo. The out argument is written only after the last
    // step that can fail; on false it keeps its former value.
    SecItemParamPtr param(static_cast<SecItemParam *>(PyMem_Calloc(1, sizeof(SecItemParam))));
    if (!param) {
        PyErr_NoMemory();
        return false;
    }
    // The export makes SecItem.__init__ refuse to replace the octets.
    if (PyObject_GetBuffer(secitem, &param->view, PyBUF_SIMPLE) < 0) {
        // A view without an owner holds no export, and PyBuffer_Release does nothing for it. The
        // record is dropped on this return with no buffer to give back.
        param->view.obj = nullptr;
        return false;
    }
    // The item borrows the view's octets and copies none, so its data pointer is good only while
    // the record, and with it the export, is held.
    param->item.type = SecItem_nss_type(secitem);
    param->item.data = static_cast<unsigned char *>(param->view.buf);
    param->item.len = static_cast<unsigned int>(param->view.len);
    out = std::move(param);
    return true;
}

// The parser calls this once with the argument and, because success returns Py_CLEANUP_SUPPORTED,
// once more with a null obj if parsing fails afterwards. For an optional argument the caller left
// out it is not called at all, so callers must set their pointer to null before parsing.
extern "C" int secitem_or_none_param(PyObject *obj, SecItemParam **param) noexcept
{
    if (obj == nullptr) {
        // The parser's second call: a later argument failed.
        SecItemParam_release(*param);
        *param = nullptr;
        // The parser ignores the result of the cleanup call; nulling the pointer just before keeps
        // a released record from being reached again.
        return 0;
    }
    *param = nullptr;
    // None succeeds with the null already stored, so callers see the same thing for None as for an
    // omitted argument.
    if (obj == Py_None)
        return Py_CLEANUP_SUPPORTED;
    if (!SecItem_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "must be %.50s or None, not %.50s", SecItemType.tp_name,
                     Py_TYPE(obj)->tp_name);
        return 0;
    }
    // The record stays with this local until the hold has succeeded. On failure *param is still
    // null and the exception from hold_secitem is what the caller of the parser reports.
    SecItemParamPtr held;
    if (!hold_secitem(obj, held))
        return 0;
    *param = held.release();
    return Py_CLEANUP_SUPPORTED;
}

// Gives a new reference: the registered name if the lookup finds one, otherwise a text made from
// the number. Only KeyError leads to that text; an exception such as MemoryError goes on to the
// caller.
PyObject *mechanism_display_name(CK_MECHANISM_TYPE mechanism) noexcept
{
    PyObject *name = key_mechanism_type_to_name(mechanism);
    if (name != nullptr || !PyErr_ExceptionMatches(PyExc_KeyError))
        return name;
    // The KeyError must go before the string is made, since returning an object with an exception
    // still set is an error in the C API.
    PyErr_Clear();
    // The longest text is 8 characters for "unknown(", 18 for 0x and 16 hex digits, 1 for the
    // bracket and 1 for the terminator, 28 in all. The # flag adds no prefix to zero, which gives
    // "unknown(0)".
    char text[40];
    std::snprintf(text, sizeof text, "unknown(%#lx)", mechanism);
    return PyUnicode_FromString(text);
}

namespace {

/* An item NSS allocated, copied into a new SecItem of kind, then freed. */
PyObject *secitem_from_nss_item(SecItemPtr item, int kind)
{
    // A null item means the NSS call failed. Callers set the NSS error to 0 right before that
    // call, so a code left on this thread by earlier work is not taken for its cause.
    if (!item)
        return set_error_from_nspr_or(SEC_ERROR_LIBRARY_FAILURE);
    // The by-value parameter owns the NSS item until the copy is done, and frees it whether or not
    // the copy succeeds.
    return SecItem_new_from_SECItem(item.get(), kind);
}

/* ------------------------------------------------------------------ */
/* Module functions                                                    */
/* ------------------------------------------------------------------ */

PyObject *py_param_from_iv(PyObject *, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"mechanism", "iv", nullptr};
    unsigned long mechanism = 0;
    // Has to start as null: with iv omitted the converter never runs and this value is what gets
    // wrapped below.
    SecItemParam *iv_arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "k|O&:param_from_iv", const_cast<char **>(kwlist),
                                     &mechanism, secitem_or_none_param, &iv_arg))
        return nullptr;
    // Takes ownership directly after the parse, so every later return releases the hold. The
    // record outlives the return expression, which keeps the IV octets in place while NSS reads
    // them.
    SecItemParamPtr iv(iv_arg);
    PORT_SetError(0);
    return secitem_from_nss_item(SecItemPtr(PK11_ParamFromIV(mechanism, param_item(iv))), KindIv);
}

PyObject *py_param_from_algid(PyObject *, PyObject *args)
{
    PyObject *algid = nullptr;
    if (!PyArg_ParseTuple(args, "O!:param_from_algid", &AlgorithmIDType, &algid))
        return nullptr;
    // The "O!" format has already checked the type, subclasses included, which makes this cast
    // valid. The reference is borrowed from the argument tuple.
    auto *obj = reinterpret_cast<AlgorithmIDObject *>(algid);
    if (!require_content(algid, obj->py_id))
        return nullptr;
    PORT_SetError(0);
    return secitem_from_nss_item(SecItemPtr(PK11_ParamFromAlgid(&obj->id)), KindPlain);
}

PyObject *py_generate_new_param(PyObject *, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"mechanism", "sym_key", nullptr};
    unsigned long mechanism = 0;
    // Stays null when sym_key is omitted, and NSS is then asked for a parameter without a key.
    PK11SymKey *key = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "k|O&:generate_new_param",
                                     const_cast<char **>(kwlist), &mechanism, symkey_or_none_param,
                                     &key))
        return nullptr;
    PORT_SetError(0);
    return secitem_from_nss_item(SecItemPtr(PK11_GenerateNewParam(mechanism, key)), KindPlain);
}

PyObject *py_algtag_to_mechanism(PyObject *, PyObject *args)
{
    // The "k" format does no overflow check: it keeps the low bits of the int, so -1 arrives as
    // the largest unsigned long instead of raising OverflowError.
    unsigned long algtag = 0;
    if (!PyArg_ParseTuple(args, "k:algtag_to_mechanism", &algtag))
        return nullptr;
    CK_MECHANISM_TYPE mechanism = PK11_AlgtagToMechanism(static_cast<SECOidTag>(algtag));
    // NSS reports a missing mapping through this reserved value, so the check is on the result and
    // the failure becomes KeyError, not an NSS error.
    if (mechanism == CKM_INVALID_MECHANISM) {
        char hex[24];
        PyErr_Format(PyExc_KeyError, "algtag not found: %s", format_hex_value(algtag, hex));
        return nullptr;
    }
    // Mechanisms are unsigned: one with the top bit set, such as 0x80000001, would come out
    // negative through a signed conversion where long has 32 bits.
    return PyLong_FromUnsignedLong(mechanism);
}

PyObject *py_mechanism_to_algtag(PyObject *, PyObject *args)
{
    unsigned long mechanism = 0;
    if (!PyArg_ParseTuple(args, "k:mechanism_to_algtag", &mechanism))
        return nullptr;
    SECOidTag tag = PK11_MechanismToAlgtag(mechanism);
    // The reverse lookup signals no match with the unknown tag, so that tag is never returned as a
    // result; it becomes KeyError with the mechanism in hex.
    if (tag == SEC_OID_UNKNOWN) {
        char hex[24];
        PyErr_Format(PyExc_KeyError, "mechanism not found: %s", format_hex_value(mechanism, hex));
        return nullptr;
    }
    return PyLong_FromLong(static_cast<long>(tag));
}

PyObject *py_get_iv_length(PyObject *, PyObject *args)
{
    unsigned long mechanism = 0;
    if (!PyArg_ParseTuple(args, "k:get_iv_length", &mechanism))
        return nullptr;
    // The length passes through as NSS gives it; zero is an ordinary answer here and raises
    // nothing.
    return PyLong_FromLong(PK11_GetIVLength(mechanism));
}

PyObject *py_get_block_size(PyObject *, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"mechanism", "sec_param", nullptr};
    unsigned long mechanism = 0;
    SecItemParam *param_arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "k|O&:get_block_size", const_cast<char **>(kwlist),
                                     &mechanism, secitem_or_none_param, &param_arg))
        return nullptr;
    // Owns the hold until the function returns, after NSS has read the parameter. For None or an
    // omitted argument it is empty and param_item passes a null pointer.
    SecItemParamPtr param(param_arg);
    return PyLong_FromLong(PK11_GetBlockSize(mechanism, param_item(param)));
}

PyObject *py_get_pad_mechanism(PyObject *, PyObject *args)
{
    unsigned long mechanism = 0;
    if (!PyArg_ParseTuple(args, "k:get_pad_mechanism", &mechanism))
        return nullptr;
    // A result equal to the argument is a valid answer, so it is not compared or turned into an
    // exception.
    return PyLong_FromUnsignedLong(PK11_GetPadMechanism(mechanism));
}

}  // namespace

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyMethodDef mechanism_methods[] = {
    {"param_from_iv", as_method(entry<py_param_from_iv>), METH_VARARGS | METH_KEYWORDS,
     "param_from_iv(mechanism, iv=None) -> SecItem\n\n"
     ":Parameters:\n"
     "    mechanism : int\n"
     "        key mechanism enumeration constant (CKM_*)\n"
     "    iv : SecItem or None\n"
     "        the initialization vector, or None for a mechanism without one\n\n"
     "Returns the mechanism parameter NSS builds for the mechanism from the\n"
     "IV (a SecItem of kind KindIv), ready for create_context_by_sym_key().\n"},
    {"param_from_algid", as_method(entry<py_param_from_algid>), METH_VARARGS,
     "param_from_algid(algid) -> SecItem\n\n"
     ":Parameters:\n"
     "    algid : AlgorithmID\n"
     "        an algorithm identifier with its parameters\n\n"
     "Returns the mechanism parameter NSS derives from the algorithm\n"
     "identifier's parameters.\n"},
    {"generate_new_param", as_method(entry<py_generate_new_param>), METH_VARARGS | METH_KEYWORDS,
     "generate_new_param(mechanism, sym_key=None) -> SecItem\n\n"
     ":Parameters:\n"
     "    mechanism : int\n"
     "        key mechanism enumeration constant (CKM_*)\n"
     "    sym_key : PK11SymKey or None\n"
     "        the key the parameter is for, if the mechanism needs it\n\n"
     "Returns a fresh mechanism parameter (for instance a random IV) for\n"
     "the mechanism.\n"},
    {"algtag_to_mechanism", as_method(entry<py_algtag_to_mechanism>), METH_VARARGS,
     "algtag_to_mechanism(algtag) -> int\n\n"
     ":Parameters:\n"
     "    algtag : int\n"
     "        algorithm tag (e.g. SEC_OID_*)\n\n"
     "Returns the key mechanism (CKM_*) NSS uses for the algorithm; KeyError\n"
     "when it has none.\n"},
    {"mechanism_to_algtag", as_method(entry<py_mechanism_to_algtag>), METH_VARARGS,
     "mechanism_to_algtag(mechanism) -> int\n\n"
     ":Parameters:\n"
     "    mechanism : int\n"
     "        key mechanism enumeration constant (CKM_*)\n\n"
     "Returns the algorithm tag (SEC_OID_*) of the mechanism; KeyError when\n"
     "NSS maps it to none.\n"},
    {"get_iv_length", as_method(entry<py_get_iv_length>), METH_VARARGS,
     "get_iv_length(mechanism) -> int\n\n"
     ":Parameters:\n"
     "    mechanism : int\n"
     "        key mechanism enumeration constant (CKM_*)\n\n"
     "Returns the length of the mechanism's initialization vector in\n"
     "octets (0 when it takes none).\n"},
    {"get_block_size", as_method(entry<py_get_block_size>), METH_VARARGS | METH_KEYWORDS,
     "get_block_size(mechanism, sec_param=None) -> int\n\n"
     ":Parameters:\n"
     "    mechanism : int\n"
     "        key mechanism enumeration constant (CKM_*)\n"
     "    sec_param : SecItem or None\n"
     "        the mechanism parameter, for mechanisms whose block size\n"
     "        depends on it\n\n"
     "Returns the block size of the mechanism in octets.\n"},
    {"get_pad_mechanism", as_method(entry<py_get_pad_mechanism>), METH_VARARGS,
     "get_pad_mechanism(mechanism) -> int\n\n"
     ":Parameters:\n"
     "    mechanism : int\n"
     "        key mechanism enumeration constant (CKM_*)\n\n"
     "Returns the padded variant of the mechanism (CKM_AES_CBC_PAD for\n"
     "CKM_AES_CBC, say), or the mechanism itself when it has none.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pkwrap
