/*
 * general_name.h: the GeneralName type (one name or a list of names, as
 * NSS's circular lists hold them), its C-side constructor, the list
 * copies and the renderers that other subsystems use.
 */
#ifndef PKWRAP_NAMES_GENERAL_NAME_H
#define PKWRAP_NAMES_GENERAL_NAME_H

#include <Python.h>
#include <cert.h>

#include "core/export.h"

namespace pkwrap {

struct GeneralNameObject {
    PyObject_HEAD
    PLArenaPool *arena;
    CERTGeneralName *general_name;  /* head of a circular list in arena; nullptr until initialised */
};

extern PyTypeObject GeneralNameType;

/*
 * A new GeneralName holding a copy of name alone (not of its list).  It
 * runs no Python code before the copy is made, so name may point into
 * another object's arena.
 */
extern "C" PKWRAP_EXPORT PyObject *GeneralName_new_from_CERTGeneralName(
    const CERTGeneralName *name) noexcept;

/*
 * Copies the one node src (copy_general_name) or the whole circular list
 * starting at src, in order (copy_general_name_list), into arena.  0, or -1
 * with the NSS error set, *out null and the arena back where it was.
 */
int copy_general_name(PLArenaPool *arena, CERTGeneralName **out,
                      const CERTGeneralName *src) noexcept;
int copy_general_name_list(PLArenaPool *arena, CERTGeneralName **out,
                           const CERTGeneralName *src) noexcept;
/* The number of nodes of the list; 0 for null. */
Py_ssize_t general_name_count(const CERTGeneralName *head) noexcept;

/*
 * "DNS name", "Other Name (<oid>)", ...; the value text; "<type>: <value>".
 * Rendering some values runs Python code, which may free the storage the
 * name came from; these render a private copy, so name need only be valid
 * when they are called.  Null name: SystemError.
 */
PyObject *general_name_type_text(const CERTGeneralName *name);
PyObject *general_name_value_text(const CERTGeneralName *name);
PyObject *general_name_labeled_text(const CERTGeneralName *name);
/*
 * Every name of the list (null: none) as GeneralName objects (AsObject),
 * value texts (AsString), type texts (AsTypeString), type numbers
 * (AsTypeEnum) or labeled texts (AsLabeledString): a new tuple, made from a
 * private copy of the list as above.
 */
PyObject *general_names_to_tuple(const CERTGeneralName *head, int repr_kind);

/*
 * The names of a DER subject or issuer alternative name extension value,
 * as x509_alt_name gives them: a new tuple.
 */
PyObject *alt_names_to_tuple(const SECItem *der, int repr_kind) noexcept;

}  // namespace pkwrap

#endif
