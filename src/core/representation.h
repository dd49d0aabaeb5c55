/*
 * representation.h: how functions that hand back OIDs, names or
 * enumerations shape their result; published as module constants.  NSS has
 * no such notion, so the numbers are this module's own.
 */
#ifndef PKWRAP_CORE_REPRESENTATION_H
#define PKWRAP_CORE_REPRESENTATION_H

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

}  // namespace pkwrap

#endif
