/*
 * flags.cpp: sets of flags as values, constant names or descriptions.  Two
 * shapes: integer flag words (the key-usage and certificate-type words NSS
 * computes for a certificate, certificate usages, NSS initialisation
 * flags) and DER BIT STRINGs as they appear inside extensions (key usage,
 * Netscape certificate type).  Module functions key_usage_flags,
 * cert_type_flags, nss_init_flags, cert_usage_flags, x509_key_usage and
 * x509_cert_type.
 */
#include "core/core.h"
#include "core/representation.h"
#include "items/der.h"
#include "items/flags.h"
#include "items/function_tables.h"
#include "items/oid.h"
#include "items/sec_item.h"

#include <nss.h>
#include <secerr.h>

#include <algorithm>
#include <array>
#include <climits>
#include <span>

namespace pkwrap {

namespace {

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

constexpr std::array<FlagName, 11> key_usage_flag_table = {{
    {KU_DIGITAL_SIGNATURE, "KU_DIGITAL_SIGNATURE", "Digital Signature"},
    {KU_NON_REPUDIATION, "KU_NON_REPUDIATION", "Non-Repudiation"},
    {KU_KEY_ENCIPHERMENT, "KU_KEY_ENCIPHERMENT", "Key Encipherment"},
    {KU_DATA_ENCIPHERMENT, "KU_DATA_ENCIPHERMENT", "Data Encipherment"},
    {KU_KEY_AGREEMENT, "KU_KEY_AGREEMENT", "Key Agreement"},
    {KU_KEY_CERT_SIGN, "KU_KEY_CERT_SIGN", "Certificate Signing"},
    {KU_CRL_SIGN, "KU_CRL_SIGN", "CRL Signing"},
    {KU_ENCIPHER_ONLY, "KU_ENCIPHER_ONLY", "Encipher Only"},
    {KU_DIGITAL_SIGNATURE_OR_NON_REPUDIATION, "KU_DIGITAL_SIGNATURE_OR_NON_REPUDIATION",
     "Digital Signature or Non-Repudiation"},
    {KU_KEY_AGREEMENT_OR_ENCIPHERMENT, "KU_KEY_AGREEMENT_OR_ENCIPHERMENT",
     "Key Agreement or Data Encipherment"},
    {KU_NS_GOVT_APPROVED, "KU_NS_GOVT_APPROVED", "Government Approved"},
}};

// The first eight rows double as bit positions 0 to 7 of the DER form, so their order is fixed and
// a further flag belongs after them. The two EXT_KEY_USAGE_* rows come after those eight: they can
// show up for a flag word but not for a bit string.
constexpr std::array<FlagName, 10> cert_type_flag_table = {{
    {NS_CERT_TYPE_SSL_CLIENT, "NS_CERT_TYPE_SSL_CLIENT", "SSL Client"},
    {NS_CERT_TYPE_SSL_SERVER, "NS_CERT_TYPE_SSL_SERVER", "SSL Server"},
    {NS_CERT_TYPE_EMAIL, "NS_CERT_TYPE_EMAIL", "Email"},
    {NS_CERT_TYPE_OBJECT_SIGNING, "NS_CERT_TYPE_OBJECT_SIGNING", "Object Signing"},
    {NS_CERT_TYPE_RESERVED, "NS_CERT_TYPE_RESERVED", "Reserved"},
    {NS_CERT_TYPE_SSL_CA, "NS_CERT_TYPE_SSL_CA", "SSL CA"},
    {NS_CERT_TYPE_EMAIL_CA, "NS_CERT_TYPE_EMAIL_CA", "Email CA"},
    {NS_CERT_TYPE_OBJECT_SIGNING_CA, "NS_CERT_TYPE_OBJECT_SIGNING_CA", "Object Signing CA"},
    {EXT_KEY_USAGE_TIME_STAMP, "EXT_KEY_USAGE_TIME_STAMP", "Key Usage Timestamp"},
    {EXT_KEY_USAGE_STATUS_RESPONDER, "EXT_KEY_USAGE_STATUS_RESPONDER",
     "Key Usage Status Responder"},
}};

// Used for flag words alone. The row order carries no meaning here as long as the values do not
// overlap, because flag_word_to_list sorts what it finds.
constexpr std::array<FlagName, 10> nss_init_flag_table = {{
    {NSS_INIT_READONLY, "NSS_INIT_READONLY", "Read Only"},
    {NSS_INIT_NOCERTDB, "NSS_INIT_NOCERTDB", "No Certificate Database"},
    {NSS_INIT_NOMODDB, "NSS_INIT_NOMODDB", "No Module Database"},
    {NSS_INIT_FORCEOPEN, "NSS_INIT_FORCEOPEN", "Force Open"},
    {NSS_INIT_NOROOTINIT, "NSS_INIT_NOROOTINIT", "No Root Init"},
    {NSS_INIT_OPTIMIZESPACE, "NSS_INIT_OPTIMIZESPACE", "Optimize Space"},
    {NSS_INIT_PK11THREADSAFE, "NSS_INIT_PK11THREADSAFE", "PK11 Thread Safe"},
    {NSS_INIT_PK11RELOAD, "NSS_INIT_PK11RELOAD", "PK11 Reload"},
    {NSS_INIT_NOPK11FINALIZE, "NSS_INIT_NOPK11FINALIZE", "No PK11 Finalize"},
    {NSS_INIT_RESERVED, "NSS_INIT_RESERVED", "Reserved"},
}};

// These are the certificateUsage* constants, one bit per usage, which can be or'ed together. NSS's
// SECCertUsage enumeration counts 0, 1, 2 and so on, and its values do not belong in this table. A
// usage bit without a row here is reported as unknown.
constexpr std::array<FlagName, 12> cert_usage_flag_table = {{
    {certificateUsageSSLClient, "certificateUsageSSLClient", "SSL Client"},
    {certificateUsageSSLServer, "certificateUsageSSLServer", "SSL Server"},
    {certificateUsageSSLServerWithStepUp, "certificateUsageSSLServerWithStepUp",
     "SSL Server With StepUp"},
    {certificateUsageSSLCA, "certificateUsageSSLCA", "SSL CA"},
    {certificateUsageEmailSigner, "certificateUsageEmailSigner", "Email Signer"},
    {certificateUsageEmailRecipient, "certificateUsageEmailRecipient", "Email Recipient"},
    {certificateUsageObjectSigner, "certificateUsageObjectSigner", "Object Signer"},
    {certificateUsageUserCertImport, "certificateUsageUserCertImport", "User Certificate Import"},
    {certificateUsageVerifyCA, "certificateUsageVerifyCA", "Verify CA"},
    {certificateUsageProtectedObjectSigner, "certificateUsageProtectedObjectSigner",
     "Protected Object Signer"},
    {certificateUsageStatusResponder, "certificateUsageStatusResponder", "Status Responder"},
    {certificateUsageAnyCA, "certificateUsageAnyCA", "Any CA"},
}};

/*
 * In a DER bit string the row index is the bit position, 0 the high bit of
 * the first octet.  The first eight rows of the key-usage and certificate-
 * type word tables are those bits in that order (0x80 >> i), so the bit
 * tables are those rows.
 */
constexpr size_t BIT_ROWS = 8;

// Compares row i with 0x80 >> i, so row 0 must be 0x80 and row 7 must be 0x01. It reads BIT_ROWS
// rows whatever N is; since it runs at compile time, a shorter table fails to compile.
template <size_t N>
constexpr bool rows_are_bits(const std::array<FlagName, N> &table)
{
    for (size_t i = 0; i < BIT_ROWS; ++i)
        if (table[i].value != (0x80ul >> i))
            return false;
    return true;
}
// Moving or inserting a row among the first eight stops the build here; without this check, bit
// strings would silently get the wrong names.
static_assert(rows_are_bits(key_usage_flag_table));
static_assert(rows_are_bits(cert_type_flag_table));

/* Appends a new reference to list, consuming it (nullptr: the error stands); 0 or -1. */
int append_new(PyObject *list, PyObject *member) noexcept
{
    // PyList_Append takes a reference of its own, so the one handed in must be dropped whether the
    // append works or fails. Accepting nullptr lets callers nest the creating call in the argument
    // and test one result.
    PyRef owned = PyRef::steal(member);
    if (!owned)
        return -1;
    return PyList_Append(list, owned.get());
}

/* The value, name or description of a row; nullptr for another kind. */
PyObject *flag_representation(const FlagName &row, int repr_kind) noexcept
{
    // AsIndex ends in the default branch: a row does not know its own position, so
    // bit_string_to_tuple deals with that kind before it calls here.
    switch (repr_kind) {
    case AsEnum:
        return PyLong_FromUnsignedLong(row.value);
    case AsEnumName:
        return PyUnicode_FromString(row.name);
    case AsEnumDescription:
        return PyUnicode_FromString(row.description);
    default:
        return raise_unsupported_repr_kind(repr_kind);
    }
}

}  // namespace

/* ------------------------------------------------------------------ */
/* Flag words                                                          */
/* ------------------------------------------------------------------ */

PyObject *flag_word_to_list(unsigned int flags, const FlagName *table, size_t rows, int repr_kind)
{
    // Checked before the rows are walked, because flag_representation sees the kind only when a
    // row matches. Without this test a word of 0 would give an empty list for an unsupported kind
    // instead of an error.
    if (repr_kind != AsEnum && repr_kind != AsEnumName && repr_kind != AsEnumDescription)
        return raise_unsupported_repr_kind(repr_kind);

    PyRef list = PyRef::steal(PyList_New(0));
    if (!list)
        return nullptr;
    // Starts as the whole word and loses the bits of each row that matches, so what is left after
    // the loop is the part the table does not name. It has the type of FlagName::value, which
    // keeps the mask below at one width.
    unsigned long remaining = flags;
    for (const FlagName &row : std::span(table, rows)) {
        if (!(remaining & row.value))
            continue;
        // For the key usage table, the word 0xA0 matches the rows 0x80 and 0x20. The list is then
        // [128, 32] for AsEnum, in table order until the sort below.
        if (append_new(list.get(), flag_representation(row, repr_kind)) < 0)
            return nullptr;
        // Cleared after the row has been reported. If two rows shared a bit, the earlier one would
        // take it and the later one would be judged by its remaining bits.
        remaining &= ~row.value;
    }
    // Members of one call are all ints or all str, so they compare with each other. Values sort
    // numerically, giving [32, 128] for 0xA0, while names and descriptions sort as text.
    if (PyList_Sort(list.get()) < 0)
        return nullptr;
    // Ints and text do not compare: the unknown bits are reported after
    // the sorted known ones whatever the kind.
    if (remaining) {
        // Large enough for 0x, the 16 digits of a 64-bit value and the terminator, 19 chars in
        // total. The buffer has to live until PyUnicode_FromFormat has copied the text out of it.
        char hex[24];
        if (append_new(list.get(), PyUnicode_FromFormat("unknown bit flags %s",
                                                        format_hex_value(remaining, hex))) < 0)
            return nullptr;
    }
    return list.release();
}

// Takes a word of KU_* bits. The octets of a DER key usage go through
// key_usage_bit_string_to_tuple instead, which returns a tuple in bit order rather than a sorted
// list.
PyObject *key_usage_flags_to_list(unsigned int flags, int repr_kind)
{
    return flag_word_to_list(flags, key_usage_flag_table.data(), key_usage_flag_table.size(),
                             repr_kind);
}

// As key_usage_flags_to_list, but for a word that may mix NS_CERT_TYPE_* and EXT_KEY_USAGE_* bits;
// the full table is passed, not just its eight bit rows.
PyObject *cert_type_flags_to_list(unsigned int flags, int repr_kind)
{
    return flag_word_to_list(flags, cert_type_flag_table.data(), cert_type_flag_table.size(),
                             repr_kind);
}

/* ------------------------------------------------------------------ */
/* Bit strings                                                         */
/* ------------------------------------------------------------------ */

int der_bit_string_decode(SECItem *out, const SECItem *item)
{
    auto bad_data = [] {
        PORT_SetError(SEC_ERROR_BAD_DATA);
        return -1;
    };
    // A missing item is an argument error, while an item without data counts as size 0 and falls
    // into the bad-data check below.
    if (item == nullptr) {
        PORT_SetError(SEC_ERROR_INVALID_ARGS);
        return -1;
    }
    const unsigned char *der = item->data;
    const size_t size = item->data ? item->len : 0;
    // Only the tag number is checked: NSS hands over bit strings whose
    // class or constructed bits vary with the template that produced them.
    if (size < 2 || (der[0] & 0x1f) != SEC_ASN1_BIT_STRING)
        return bad_data();

    // Offset of the first content octet, the one that holds the count of unused bits. It is 2 for
    // a short-form length: one tag octet and one length octet.
    size_t content = 2;
    uint64_t declared = der[1];
    // Long form: the low seven bits say how many length octets follow. For 03 82 01 00 that is n =
    // 2, declared = 256 and content = 4.
    if (der[1] & 0x80) {
        size_t n = der[1] & 0x7f;
        // n = 0 is the indefinite form, which is refused. The upper bound keeps der[2 + i] inside
        // the item; size - 2 cannot wrap because size is at least 2 here.
        if (n < 1 || n > size - 2)
            return bad_data();
        declared = 0;
        for (size_t i = 0; i < n; ++i) {
            // A length this large cannot be present anyway: saturate.
            if (declared > (UINT64_MAX >> 8)) {
                // Shifting further would push the high bits out and could leave a small, plausible
                // length. The saturated value simply exceeds the octets present and takes the
                // cut-down path below.
                declared = UINT64_MAX;
                break;
            }
            declared = (declared << 8) | der[2 + i];
        }
        content = 2 + n;
    }
    // The first test makes sure the unused-bits octet can be read. The declared length includes
    // that octet, so a value of 1 or less leaves no data octet, and such a bit string is refused.
    if (content >= size || declared <= 1)
        return bad_data();

    // Masked to 0..7. Since at least one data octet is declared, the subtraction below starts from
    // 8 or more and cannot go below 1.
    const unsigned int unused = der[content] & 0x07;
    const uint64_t declared_octets = declared - 1;
    // The declared length is not trusted: only the octets that are there are read.
    uint64_t present_octets = size - content - 1;
    // The result is a bit count in the unsigned int SECItem::len, so the octet count is capped
    // where eight times it still fits.
    if (present_octets > UINT_MAX / 8)
        present_octets = UINT_MAX / 8;
    uint64_t bits;
    // When the data is cut short, the last declared octet is not there, and the unused bits belong
    // to that octet; so every bit of the octets present counts. Otherwise 03 02 05 A0 gives 1 * 8
    // - 5 = 3 bits.
    if (declared_octets > present_octets)
        bits = present_octets * 8;
    else
        bits = declared_octets * 8 - unused;

    out->type = siBuffer;
    // The const_cast is needed because SECItem has no const data pointer. The view owns nothing:
    // it must not be freed or written through, and item's octets must outlive it.
    out->data = content + 1 < size ? const_cast<unsigned char *>(der + content + 1) : nullptr;
    out->len = out->data ? static_cast<unsigned int>(bits) : 0;
    return 0;
}

PyObject *bit_string_to_tuple(const SECItem *bits, const FlagName *table, size_t rows,
                              int repr_kind)
{
    // Covers a view without data octets, as der_bit_string_decode leaves it, before is_set could
    // read through the pointer.
    if (bits->data == nullptr)
        return Py_NewRef(shared_empty_tuple);
    // Stops at the shorter of table and bit string: bits beyond the table are dropped silently,
    // unlike the unknown bits of a flag word.
    const size_t n = std::min<size_t>(rows, bits->len);
    // Position k lives in octet k / 8, counted from the high bit. For k = 10 that is octet 1
    // shifted right by 5.
    auto is_set = [bits](size_t k) { return (bits->data[k / 8] >> (7 - k % 8)) & 1; };

    // A tuple gets its size when it is made, so the members are counted first. Both loops must use
    // the same test, or slots would stay empty or the second loop would write past the end.
    Py_ssize_t count = 0;
    for (size_t k = 0; k < n; ++k)
        if (is_set(k) && table[k].description)
            ++count;
    PyRef tuple = PyRef::steal(PyTuple_New(count));
    // A failed allocation releases nullptr with the exception set; a count of 0 returns the empty
    // tuple.
    if (!tuple || count == 0)
        return tuple.release();

    Py_ssize_t at = 0;
    for (size_t k = 0; k < n; ++k) {
        if (!is_set(k) || !table[k].description)
            continue;
        // The index k is passed on as it is, so AsIndex reports the DER bit position and not the
        // flag's value: for bit 2 of a key usage, 2 instead of 0x20.
        PyObject *member = repr_kind == AsIndex ? PyLong_FromSize_t(k)
                                                : flag_representation(table[k], repr_kind);
        // Slots not yet filled are null, which tuple deallocation allows for, so the partly built
        // tuple can simply be dropped.
        if (member == nullptr)
            return nullptr;
        // The macro takes over the reference to member, so there is no decref here.
        PyTuple_SET_ITEM(tuple.get(), at++, member);
    }
    return tuple.release();
}

/* ------------------------------------------------------------------ */
/* Module functions                                                    */
/* ------------------------------------------------------------------ */

namespace {

/*
 * The body of the flag-word functions: format is "i|i:<name>", kind_default
 * the function's default representation kind.
 */
template <const auto &Table>
PyObject *flag_word_function(PyObject *args, PyObject *kwds, const char *format,
                             int kind_default) noexcept
{
    // Table is a template parameter, so each table gets its own instance of this function and the
    // row count travels with the array.
    static const char *kwlist[] = {"flags", "repr_kind", nullptr};
    int flags = 0;
    int repr_kind = kind_default;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, format, const_cast<char **>(kwlist), &flags,
                                     &repr_kind))
        return nullptr;
    // The argument is parsed as a signed int, and a negative one is read as its bit pattern: -1
    // stands for a word with every bit set. An integer outside the int range is refused by the
    // parser with OverflowError.
    return flag_word_to_list(static_cast<unsigned int>(flags), Table.data(), Table.size(),
                             repr_kind);
}

PyObject *py_key_usage_flags(PyObject *, PyObject *args, PyObject *kwds) noexcept
{
    return flag_word_function<key_usage_flag_table>(args, kwds, "i|i:key_usage_flags", AsEnumName);
}

PyObject *py_cert_type_flags(PyObject *, PyObject *args, PyObject *kwds) noexcept
{
    return flag_word_function<cert_type_flag_table>(args, kwds, "i|i:cert_type_flags", AsEnumName);
}

PyObject *py_nss_init_flags(PyObject *, PyObject *args, PyObject *kwds) noexcept
{
    return flag_word_function<nss_init_flag_table>(args, kwds, "i|i:nss_init_flags", AsEnumName);
}

// Unlike the other three flag-word functions, this one gives descriptions when no kind is passed.
PyObject *py_cert_usage_flags(PyObject *, PyObject *args, PyObject *kwds) noexcept
{
    return flag_word_function<cert_usage_flag_table>(args, kwds, "i|i:cert_usage_flags",
                                                     AsEnumDescription);
}

// The constraint ensures that the table really has the eight rows read below; tables of 8 or more
// rows are accepted.
template <const auto &Table>
PyObject *bit_string_item_to_tuple(const SECItem *der, int repr_kind) noexcept
    requires(Table.size() >= BIT_ROWS)
{
    // bits points into the octets while the tuple is built, and building it
    // may run a garbage collection: decode a snapshot.
    ItemSnapshot snapshot;
    // The snapshot must stay in scope until the tuple is finished, because bits is a view into its
    // octets and not a copy.
    if (!snapshot.take(der))
        return nullptr;
    // Left uninitialised on purpose: der_bit_string_decode sets type, data and len on success, and
    // on failure bits is not read.
    SECItem bits;
    if (der_bit_string_decode(&bits, snapshot.get()) < 0)
        return set_error_from_nspr();
    // Passes BIT_ROWS rather than Table.size(), since the later rows are not bit positions. For a
    // key usage of 03 02 05 A0, bits 0 and 2 are set, which gives Digital Signature and Key
    // Encipherment. Bits from position 8 on are not reported.
    return bit_string_to_tuple(&bits, Table.data(), BIT_ROWS, repr_kind);
}

template <const auto &Table>
PyObject *bit_string_function(PyObject *args, PyObject *kwds, const char *format) noexcept
{
    static const char *kwlist[] = {"bitstr", "repr_kind", nullptr};
    PyObject *bitstr = nullptr;
    int repr_kind = AsEnumDescription;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, format, const_cast<char **>(kwlist), &SecItemType,
                                     &bitstr, &repr_kind))
        return nullptr;
    // held stays in scope until the return expression has been evaluated, so the item it gives out
    // is used only while it is held.
    SecItemHold held;
    if (!held.acquire(bitstr))
        return nullptr;
    return bit_string_item_to_tuple<Table>(held.item(), repr_kind);
}

PyObject *py_x509_key_usage(PyObject *, PyObject *args, PyObject *kwds) noexcept
{
    return bit_string_function<key_usage_flag_table>(args, kwds, "O!|i:x509_key_usage");
}

PyObject *py_x509_cert_type(PyObject *, PyObject *args, PyObject *kwds) noexcept
{
    return bit_string_function<cert_type_flag_table>(args, kwds, "O!|i:x509_cert_type");
}

}  // namespace

// The entry point for C++ callers that already have a SECItem. It shares its body with
// x509_key_usage, so both give the same result for the same octets, but here the representation
// kind has no default.
PyObject *key_usage_bit_string_to_tuple(const SECItem *der, int repr_kind) noexcept
{
    return bit_string_item_to_tuple<key_usage_flag_table>(der, repr_kind);
}

PyObject *cert_type_bit_string_to_tuple(const SECItem *der, int repr_kind) noexcept
{
    return bit_string_item_to_tuple<cert_type_flag_table>(der, repr_kind);
}

// The functions take keyword arguments, so the METH_KEYWORDS flag has to stay in step with their
// three-argument signature. The defaults shown in the texts are set in the functions above and
// must be changed together with them. The null row ends the table.
PyMethodDef flags_methods[] = {
    {"x509_key_usage", as_method(entry<py_x509_key_usage>), METH_VARARGS | METH_KEYWORDS,
     "x509_key_usage(bitstr, repr_kind=AsEnumDescription) -> (obj, ...)\n\n"
     ":Parameters:\n"
     "    bitstr : SecItem\n"
     "        the DER encoded key usage BIT STRING\n"
     "    repr_kind : RepresentationKind constant\n"
     "        AsEnum (KU_* value), AsEnumName (constant name),\n"
     "        AsEnumDescription (description) or AsIndex (bit position)\n\n"
     "Returns a tuple with one member per key usage bit set, in bit order.\n"},
    {"x509_cert_type", as_method(entry<py_x509_cert_type>), METH_VARARGS | METH_KEYWORDS,
     "x509_cert_type(bitstr, repr_kind=AsEnumDescription) -> (obj, ...)\n\n"
     ":Parameters:\n"
     "    bitstr : SecItem\n"
     "        the DER encoded Netscape certificate type BIT STRING\n"
     "    repr_kind : RepresentationKind constant\n"
     "        AsEnum, AsEnumName, AsEnumDescription or AsIndex\n\n"
     "Returns a tuple with one member per certificate type bit set, in bit\n"
     "order.\n"},
    {"cert_usage_flags", as_method(entry<py_cert_usage_flags>), METH_VARARGS | METH_KEYWORDS,
     "cert_usage_flags(flags, repr_kind=AsEnumDescription) -> [obj, ...]\n\n"
     ":Parameters:\n"
     "    flags : int\n"
     "        certificateUsage* flags or'ed together\n"
     "    repr_kind : RepresentationKind constant\n"
     "        AsEnum, AsEnumName or AsEnumDescription\n\n"
     "Returns a sorted list with one member per usage set in the word;\n"
     "unknown bits come last as 'unknown bit flags 0x...'.\n"},
    {"key_usage_flags", as_method(entry<py_key_usage_flags>), METH_VARARGS | METH_KEYWORDS,
     "key_usage_flags(flags, repr_kind=AsEnumName) -> [obj, ...]\n\n"
     ":Parameters:\n"
     "    flags : int\n"
     "        a key usage flag word (KU_* constants or'ed together)\n"
     "    repr_kind : RepresentationKind constant\n"
     "        AsEnum (the flag's value), AsEnumName (its constant name)\n"
     "        or AsEnumDescription (its description)\n\n"
     "Returns a sorted list with one member per flag set in the word.\n"
     "Bits that are not key usage flags are reported last as\n"
     "'unknown bit flags 0x...'.\n"},
    {"cert_type_flags", as_method(entry<py_cert_type_flags>), METH_VARARGS | METH_KEYWORDS,
     "cert_type_flags(flags, repr_kind=AsEnumName) -> [obj, ...]\n\n"
     ":Parameters:\n"
     "    flags : int\n"
     "        a certificate type flag word (NS_CERT_TYPE_* and\n"
     "        EXT_KEY_USAGE_* bits)\n"
     "    repr_kind : RepresentationKind constant\n"
     "        AsEnum, AsEnumName or AsEnumDescription\n\n"
     "Returns a sorted list with one member per flag set in the word;\n"
     "unknown bits come last as 'unknown bit flags 0x...'.\n"},
    {"nss_init_flags", as_method(entry<py_nss_init_flags>), METH_VARARGS | METH_KEYWORDS,
     "nss_init_flags(flags, repr_kind=AsEnumName) -> [obj, ...]\n\n"
     ":Parameters:\n"
     "    flags : int\n"
     "        NSS_INIT_* flags or'ed together\n"
     "    repr_kind : RepresentationKind constant\n"
     "        AsEnum, AsEnumName or AsEnumDescription\n\n"
     "Returns a sorted list with one member per flag set in the word;\n"
     "unknown bits come last as 'unknown bit flags 0x...'.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pkwrap
