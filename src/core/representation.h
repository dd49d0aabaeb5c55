/*
 * representation.h: how functions that hand back OIDs, names or
 * enumerations shape their result; published as module constants.  NSS has
 * no such notion, so the numbers are this module's own.
 */
#ifndef PKWRAP_CORE_REPRESENTATION_H
#define PKWRAP_CORE_REPRESENTATION_H

#include <Python.h>

namespace pkwrap {

enum RepresentationKind : int {
    AsObject = 0,
    AsString = 1,
    AsTypeString = 2,
    AsTypeEnum = 3,
    AsLabeledString = 4,
    AsEnum = 5,
    AsEnumName = 6,
    AsEnumDescription = 7,
    AsIndex = 8,
    AsDottedDecimal = 9,
};

/*
 * The argument parsing of a method f(repr_kind=...), whose default the
 * caller put in *repr_kind; format ("|i:<name>") names the method in
 * CPython's own messages.  false with an exception.
 */
inline bool parse_repr_kind(PyObject *args, PyObject *kwds, const char *format,
                            int *repr_kind) noexcept
{
    static const char *kwlist[] = {"repr_kind", nullptr};
    return PyArg_ParseTupleAndKeywords(args, kwds, format, const_cast<char **>(kwlist),
                                       repr_kind) != 0;
}

}  // namespace pkwrap

#endif
