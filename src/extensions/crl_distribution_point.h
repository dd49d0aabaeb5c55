/*
 * crl_distribution_point.h: the CRLDistributionPoint type (one point of a
 * CRL distribution points extension), its C-side constructor and
 * renderer.
 */
#ifndef PKWRAP_EXTENSIONS_CRL_DISTRIBUTION_POINT_H
#define PKWRAP_EXTENSIONS_CRL_DISTRIBUTION_POINT_H

#include <Python.h>
#include <cert.h>

#include "core/export.h"

namespace pkwrap {

struct CRLDistributionPointObject {
    PyObject_HEAD
    PLArenaPool *arena;
    CRLDistributionPoint *pt;  /* in arena; nullptr for a point made from Python */
};

extern PyTypeObject CRLDistributionPointType;

/*
 * A new CRLDistributionPoint holding a copy of point (its full names or
 * relative name, reasons and every CRL issuer name), or nullptr with
 * NSPRError.
 */
extern "C" PKWRAP_EXPORT PyObject *CRLDistributionPt_new_from_CRLDistributionPoint(
    const CRLDistributionPoint *point);
/* CRLDistributionPoint.format_lines(level=0) */
extern "C" PKWRAP_EXPORT PyObject *CRLDistributionPt_format_lines(PyObject *self, PyObject *args,
                                                                   PyObject *kwds);

}  // namespace pkwrap

#endif
