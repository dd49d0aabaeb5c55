/*
 * init_parameters.cpp: the InitParameters type: an NSSInitParameters
 * record behind validating properties, rendered as label/value lines or as
 * a one-line summary.
 */
#include "lifecycle/init_parameters.h"

#include "core/core.h"
#include "items/formatting.h"

#include <climits>

namespace pkwrap {

namespace {

// Wraps one NSSInitParameters record, stored inside the Python object, which nss_init_context
// hands to NSS by pointer. Allocation zero-fills the record and sets its length; the constructor
// then passes each given argument to the same setter that attribute assignment uses, so validation
// lives in one place. The eight strings are PyMem copies owned by the record, freed on
// replacement, deletion or deallocation. One table describes them and drives the shared getter and
// setter, the constructor and both renderings. Accessors lock the object, and the constructor and
// renderings hold that lock across the whole group of fields.
InitParametersObject *as_init_parameters(PyObject *self)
{
    return reinterpret_cast<InitParametersObject *>(self);
}

/* The eight string fields, in constructor and rendering order. */
struct StringField {
    // The Python attribute name, used for the property table and in the setter's error messages.
    const char *name;
    // A pointer to member, so that one getter and one setter can serve all eight strings.
    char *NSSInitParameters::*field;
    // The text shown by format_lines(); str() spells out the attribute names in its own format
    // string instead.
    const char *label;
};

// The order is relied on by position elsewhere: the keyword list in InitParameters_init, the
// format string in InitParameters_str and the numbers given to STRING_PROPERTY. Inserting or
// moving an entry means changing all three.
const StringField string_fields[] = {
    {"manufacturer_id", &NSSInitParameters::manufactureID, "Manufacturer ID"},
    {"library_description", &NSSInitParameters::libraryDescription, "Library Description"},
    {"crypto_token_description", &NSSInitParameters::cryptoTokenDescription,
     "Crypto Token Description"},
    {"db_token_description", &NSSInitParameters::dbTokenDescription,
     "Database Token Description"},
    {"fips_token_description", &NSSInitParameters::FIPSTokenDescription,
     "FIPS Token Description"},
    {"crypto_slot_description", &NSSInitParameters::cryptoSlotDescription,
     "Crypto Slot Description"},
    {"db_slot_description", &NSSInitParameters::dbSlotDescription, "Database Slot Description"},
    {"fips_slot_description", &NSSInitParameters::FIPSSlotDescription, "FIPS Slot Description"},
};
// Sizes the argument and value arrays. Parsing names strings[0] to strings[7] and str() names v[0]
// to v[9] one by one, so a ninth field would not be picked up there by itself.
constexpr int N_STRING_FIELDS = sizeof(string_fields) / sizeof(string_fields[0]);

// A getset closure is a plain void pointer, so const is cast away here and put back by field_of();
// the entry is not written through it. The table is static, so the pointer stays valid for the
// life of the type.
void *closure_of(const StringField &field)
{
    return const_cast<StringField *>(&field);
}

const StringField &field_of(void *closure)
{
    return *static_cast<const StringField *>(closure);
}

/* A PyMem copy of s, or nullptr with MemoryError. */
char *copy_string(const char *s, size_t len) noexcept
{
    // One byte more than the text, for the terminator: "abc" has len 3 and takes 4 bytes. The
    // memory must come from PyMem because the setter and the deallocator give it back with
    // PyMem_Free.
    char *copy = static_cast<char *>(PyMem_Malloc(len + 1));
    if (copy == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    // Copies the terminator too, so s[len] must be readable and NUL, as it is in the buffer
    // PyUnicode_AsUTF8AndSize returns.
    std::memcpy(copy, s, len + 1);
    return copy;
}

/* ------------------------------------------------------------------ */
/* Properties                                                          */
/* ------------------------------------------------------------------ */

PyObject *InitParameters_get_password_required(PyObject *self, void *) noexcept
{
    CriticalSection locked(self);
    return PyBool_FromLong(as_init_parameters(self)->params.passwordRequired);
}

int InitParameters_set_password_required(PyObject *self, PyObject *value, void *) noexcept
{
    CriticalSection locked(self);
    // Python passes a null value for a del statement. This field has no unset state to return to,
    // so deletion is refused.
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "Cannot delete the password_required attribute");
        return -1;
    }
    // Any object with a truth value is accepted: an empty list gives false, the string "no" gives
    // true. A negative result means the object's own truth test raised, and that exception is
    // replaced by the TypeError below.
    int truth = PyObject_IsTrue(value);
    if (truth < 0) {
        PyErr_SetString(PyExc_TypeError, "The password_required attribute value must be a boolean");
        return -1;
    }
    // Normalised to NSPR's two boolean values, and written after the last step that can fail.
    as_init_parameters(self)->params.passwordRequired = truth ? PR_TRUE : PR_FALSE;
    return 0;
}

PyObject *InitParameters_get_min_password_len(PyObject *self, void *) noexcept
{
    CriticalSection locked(self);
    return PyLong_FromLong(as_init_parameters(self)->params.minPWLen);
}

int InitParameters_set_min_password_len(PyObject *self, PyObject *value, void *) noexcept
{
    CriticalSection locked(self);
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "Cannot delete the min_password_len attribute");
        return -1;
    }
    // bool is a subclass of int, so True passes this test and is stored as 1.
    if (!PyLong_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "The min_password_len attribute value must be an integer");
        return -1;
    }
    long len = PyLong_AsLong(value);
    // -1 is also a legitimate result, so the pending exception is what tells an error from the
    // number -1, which is accepted and stored.
    if (len == -1 && PyErr_Occurred())
        return -1;
    // Needed where long is wider than int: 2147483648 fits a 64-bit long but not the int field,
    // and the cast below would change its value. Where long is 32 bits, PyLong_AsLong has already
    // raised OverflowError.
    if (len < INT_MIN || len > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
        return -1;
    }
    as_init_parameters(self)->params.minPWLen = static_cast<int>(len);
    return 0;
}

PyObject *InitParameters_get_string(PyObject *self, void *closure) noexcept
{
    CriticalSection locked(self);
    // This pointer belongs to the record, and a setter may free it, so the lock has to last until
    // the text has been decoded.
    const char *value = as_init_parameters(self)->params.*field_of(closure).field;
    if (value == nullptr)
        Py_RETURN_NONE;
    // The setter stores UTF-8 that Python itself produced, without embedded NULs, so strlen finds
    // the full length and strict decoding gives back the assigned text.
    return PyUnicode_DecodeUTF8(value, static_cast<Py_ssize_t>(std::strlen(value)), "strict");
}

int InitParameters_set_string(PyObject *self, PyObject *value, void *closure) noexcept
{
    CriticalSection locked(self);
    const StringField &field = field_of(closure);
    // A reference to the record's own pointer, so the assignments to slot below change the record
    // and not a local copy.
    char *&slot = as_init_parameters(self)->params.*field.field;
    // Deletion returns the field to null, which reads back as None. PyMem_Free accepts null, so
    // deleting an unset field succeeds as well.
    if (value == nullptr) {
        PyMem_Free(slot);
        slot = nullptr;
        return 0;
    }
    // None is not a str and is refused here; deletion is the way back to null.
    if (!PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "The %s attribute value must be a string or unicode",
                     field.name);
        return -1;
    }
    Py_ssize_t len = 0;
    // The buffer is cached inside value and lives no longer than it does, hence the copy further
    // down. Text that has no UTF-8 form, such as a lone surrogate, fails here with Python's own
    // exception.
    const char *utf8 = PyUnicode_AsUTF8AndSize(value, &len);
    if (utf8 == nullptr)
        return -1;
    // NSS reads a C string: a NUL inside would cut the text short unseen.
    if (std::strlen(utf8) != static_cast<size_t>(len)) {
        // For example, the letters ab, a NUL and the letter c have a len of 4 but a strlen of 2.
        PyErr_SetString(PyExc_ValueError, "embedded null character");
        return -1;
    }
    // NSS pastes these texts between quotes into the parameter string it
    // hands its softoken, without escaping: a quote (or a backslash, its
    // escape character) would end the text early and let the rest be read
    // as further settings (flags=readOnly, another configdir, ...).
    if (std::strpbrk(utf8, "'\"\\") != nullptr) {
        // This covers ordinary apostrophes too: "Bank's token" is refused. The old value is still
        // in place at this point.
        PyErr_Format(PyExc_ValueError,
                     "The %s attribute value must not contain quotes or backslashes", field.name);
        return -1;
    }
    // The copy is made before the old string is freed, so running out of memory leaves the field
    // as it was.
    char *copy = copy_string(utf8, static_cast<size_t>(len));
    if (copy == nullptr)
        return -1;
    PyMem_Free(slot);
    slot = copy;
    return 0;
}

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

PyObject *InitParameters_new(PyTypeObject *type, PyObject *, PyObject *) noexcept
{
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr)
        return nullptr;
    // tp_alloc zero-filled the record; NSS reads its length to know its version.
    as_init_parameters(self)->params.length = sizeof(NSSInitParameters);
    // A new object thus reads as False, 0 and eight times None until __init__ or a setter changes
    // it.
    return self;
}

// A repeated __init__ call changes just the fields it is given; omitted ones keep their present
// values instead of going back to defaults.
int InitParameters_init(PyObject *self, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"password_required",        "min_password_len",
                                   "manufacturer_id",          "library_description",
                                   "crypto_token_description", "db_token_description",
                                   "fips_token_description",   "crypto_slot_description",
                                   "db_slot_description",      "fips_slot_description",
                                   nullptr};
    // Null marks an omitted argument. An explicit None is not null and goes to the setter:
    // password_required=None stores false, while min_password_len=None raises TypeError.
    PyObject *password_required = nullptr, *min_password_len = nullptr;
    // strings[i] belongs to string_fields[i] and to kwlist[i + 2], as the first two keywords are
    // not strings.
    PyObject *strings[N_STRING_FIELDS] = {};
    // The O codes take any object and return borrowed references, leaving type checks to the
    // setters. The ten codes, the ten keywords and the ten addresses must agree in number and
    // order.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OOOOOOOOOO:InitParameters",
                                     const_cast<char **>(kwlist), &password_required,
                                     &min_password_len, &strings[0], &strings[1], &strings[2],
                                     &strings[3], &strings[4], &strings[5], &strings[6],
                                     &strings[7]))
        return -1;
    // Each given argument goes through its setter, in order; the first
    // failure ends the call and leaves the earlier assignments in place.
    // A reader in another thread sees all of them or none.
    CriticalSection locked(self);
    // The setters lock the same object again while it is held here, so the lock has to allow
    // nesting within one thread.
    if (password_required &&
        InitParameters_set_password_required(self, password_required, nullptr) < 0)
        return -1;
    if (min_password_len &&
        InitParameters_set_min_password_len(self, min_password_len, nullptr) < 0)
        return -1;
    // If fips_token_description (i = 4) is refused, for instance, the four strings before it keep
    // their new values and the three after it are not tried.
    for (int i = 0; i < N_STRING_FIELDS; i++)
        if (strings[i] &&
            InitParameters_set_string(self, strings[i], closure_of(string_fields[i])) < 0)
            return -1;
    return 0;
}

// Takes no lock, since the last reference is gone and nobody else can reach the record.
void InitParameters_dealloc(PyObject *self) noexcept
{
    NSSInitParameters &params = as_init_parameters(self)->params;
    // Walking the table frees each string the setter can have stored; a string member added to the
    // record's use without a table entry would leak.
    for (const StringField &field : string_fields) {
        PyMem_Free(params.*field.field);
        params.*field.field = nullptr;
    }
    Py_TYPE(self)->tp_free(self);
}

/* The ten property values in rendering order, as new references; false on failure. */
bool property_values(PyObject *self, PyRef (&values)[2 + N_STRING_FIELDS]) noexcept
{
    // One lock over all ten reads, so a rendering cannot mix fields from before and after a
    // constructor call in another thread. The getters lock again inside it.
    CriticalSection locked(self);
    values[0] = PyRef::steal(InitParameters_get_password_required(self, nullptr));
    values[1] = PyRef::steal(InitParameters_get_min_password_len(self, nullptr));
    for (int i = 0; i < N_STRING_FIELDS; i++)
        values[2 + i] = PyRef::steal(InitParameters_get_string(self, closure_of(string_fields[i])));
    // An unset string is the None object and not a null pointer, so null here means that a getter
    // failed. The caller's array releases the values that were obtained.
    for (const PyRef &value : values)
        if (!value)
            return false;
    return true;
}

PyObject *InitParameters_str(PyObject *self) noexcept
{
    // Indexes 0 and 1 hold the password settings, and index 2 + i holds string_fields[i].
    PyRef v[2 + N_STRING_FIELDS];
    if (!property_values(self, v))
        return nullptr;
    // The names in this text are matched to the values by position alone, so a change of table
    // order must be repeated here.
    return format_py_objects(
        "password_required=%s, min_password_len=%s, manufacturer_id=%s, "
        "library_description=%s, crypto_token_description=%s, db_token_description=%s, "
        "fips_token_description=%s, crypto_slot_description=%s, db_slot_description=%s, "
        "fips_slot_description=%s",
        v[0].get(), v[1].get(), v[2].get(), v[3].get(), v[4].get(), v[5].get(), v[6].get(),
        v[7].get(), v[8].get(), v[9].get());
}

/* ------------------------------------------------------------------ */
/* Methods                                                             */
/* ------------------------------------------------------------------ */

PyObject *InitParameters_format_lines(PyObject *self, PyObject *args, PyObject *kwds) noexcept
{
    // Starts at 0, the level used when the caller gives none. All ten lines get the same level, as
    // nothing in the record nests.
    int level = 0;
    if (!parse_format_lines_level(args, kwds, &level, LevelNesting::flat))
        return nullptr;
    static const char *const labels[2] = {"Password Required", "Minimum Password Length"};
    PyRef values[2 + N_STRING_FIELDS];
    // The values are collected under the lock, but turned into text after it has been let go; they
    // are separate Python objects, so later assignments cannot disturb them.
    if (!property_values(self, values))
        return nullptr;
    PyRef lines = PyRef::steal(PyList_New(0));
    if (!lines)
        return nullptr;
    for (int i = 0; i < 2 + N_STRING_FIELDS; i++) {
        // The first two rows take their label from the local array, the rest from the table: i = 2
        // uses string_fields[0] and i = 9 uses string_fields[7].
        const char *label = i < 2 ? labels[i] : string_fields[i - 2].label;
        // Converts each value to text, so an unset string shows as "None" and a false flag as
        // "False".
        PyRef text = PyRef::steal(PyObject_Str(values[i].get()));
        if (!text || append_line(lines.get(), build_line_tuple(level, label, text.get())) < 0)
            return nullptr;
    }
    // Gives the caller the reference. On the failures above, the list and its finished lines are
    // released instead.
    return lines.release();
}

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

#define STRING_PROPERTY(i, doc)                                                                  \
    {string_fields[i].name, entry<InitParameters_get_string>, entry<InitParameters_set_string>, \
     doc, closure_of(string_fields[i])}

// STRING_PROPERTY takes both the attribute name and the closure from one table entry, so the two
// cannot drift apart. The documentation text is tied to the entry by its number alone and has to
// move with it.
PyGetSetDef InitParameters_getset[] = {
    {"password_required", entry<InitParameters_get_password_required>,
     entry<InitParameters_set_password_required>,
     "password_required -> bool\n\n"
     "Whether the internal token requires a password.  Set from any object's\n"
     "truth value; cannot be deleted.",
     nullptr},
    {"min_password_len", entry<InitParameters_get_min_password_len>,
     entry<InitParameters_set_min_password_len>,
     "min_password_len -> int\n\n"
     "The minimum password length in octets; cannot be deleted.",
     nullptr},
    STRING_PROPERTY(0, "manufacturer_id -> str or None\n\n"
                       "The manufacturer ID NSS reports for its internal module (NSS keeps at\n"
                       "most 32 octets).  None means NSS's default; deleting sets None."),
    STRING_PROPERTY(1, "library_description -> str or None\n\n"
                       "The description of NSS's internal library (at most 32 octets).  None\n"
                       "means NSS's default; deleting sets None."),
    STRING_PROPERTY(2, "crypto_token_description -> str or None\n\n"
                       "The label of the internal crypto token (at most 32 octets).  None\n"
                       "means NSS's default; deleting sets None."),
    STRING_PROPERTY(3, "db_token_description -> str or None\n\n"
                       "The label of the internal database token (at most 32 octets).  None\n"
                       "means NSS's default; deleting sets None."),
    STRING_PROPERTY(4, "fips_token_description -> str or None\n\n"
                       "The label of the internal FIPS token (at most 32 octets).  None means\n"
                       "NSS's default; deleting sets None."),
    STRING_PROPERTY(5, "crypto_slot_description -> str or None\n\n"
                       "The description of the internal crypto slot (at most 64 octets).  None\n"
                       "means NSS's default; deleting sets None."),
    STRING_PROPERTY(6, "db_slot_description -> str or None\n\n"
                       "The description of the internal database slot (at most 64 octets).\n"
                       "None means NSS's default; deleting sets None."),
    STRING_PROPERTY(7, "fips_slot_description -> str or None\n\n"
                       "The description of the internal FIPS slot (at most 64 octets).  None\n"
                       "means NSS's default; deleting sets None."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef STRING_PROPERTY

// format() is built on format_lines() and so shows labels, one field a line; str() has its own
// one-line layout and does not pass through here.
PyMethodDef InitParameters_methods[] = {
    {"format_lines", as_method(entry<InitParameters_format_lines>), METH_VARARGS | METH_KEYWORDS,
     PKWRAP_FORMAT_LINES_DOC_HEAD
     "Formats the object into a sequence of lines with indent level\n"
     "information.  Each line is a tuple (level, label, value).\n"},
    {"format", as_method(entry<format_method<InitParameters_format_lines>>),
     METH_VARARGS | METH_KEYWORDS,
     PKWRAP_FORMAT_DOC_HEAD_WITH("Number of space characters for each indentation level.")
     "Formats the object into a string by calling format_lines() and\n"
     "laying its lines out with indented_format().\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject InitParametersType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.InitParameters", sizeof(InitParametersObject));
    t.tp_dealloc = entry<InitParameters_dealloc>;
    t.tp_str = entry<InitParameters_str>;
    // There is no garbage collector flag and no traverse slot, because the record holds C strings
    // and numbers and no references to Python objects.
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "InitParameters(password_required=False, min_password_len=0, manufacturer_id=None,\n"
               "               library_description=None, crypto_token_description=None,\n"
               "               db_token_description=None, fips_token_description=None,\n"
               "               crypto_slot_description=None, db_slot_description=None,\n"
               "               fips_slot_description=None)\n\n"
               ":Parameters:\n"
               "    password_required : bool\n"
               "        whether the internal token requires a password\n"
               "    min_password_len : int\n"
               "        minimum password length in octets\n"
               "    manufacturer_id : str\n"
               "        manufacturer ID of the internal module\n"
               "    library_description : str\n"
               "        description of the internal library\n"
               "    crypto_token_description : str\n"
               "        label of the internal crypto token\n"
               "    db_token_description : str\n"
               "        label of the internal database token\n"
               "    fips_token_description : str\n"
               "        label of the internal FIPS token\n"
               "    crypto_slot_description : str\n"
               "        description of the internal crypto slot\n"
               "    db_slot_description : str\n"
               "        description of the internal database slot\n"
               "    fips_slot_description : str\n"
               "        description of the internal FIPS slot\n\n"
               "The optional parameters of an initialisation context, passed to\n"
               "nss_init_context(init_params=...).  NSS copies what it needs when the\n"
               "context is made, so later changes do not affect it.  Each argument given\n"
               "is assigned through its property, in order.  str() gives a one-line\n"
               "summary; format() the labelled lines.\n";
    t.tp_methods = InitParameters_methods;
    t.tp_getset = InitParameters_getset;
    t.tp_init = entry<InitParameters_init>;
    // tp_new ignores its arguments and tp_init parses them. Since tp_new sets the record's length,
    // a subclass that skips the base __init__ still has a record NSS can read.
    t.tp_new = entry<InitParameters_new>;
    return t;
}();

}  // namespace pkwrap
