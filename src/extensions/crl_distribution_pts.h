/*
 * crl_distribution_pts.h: the CRLDistributionPts type (a decoded CRL
 * distribution points extension value, a sequence of CRLDistributionPoint)
 * and its C-side constructor.
 */
#ifndef PKWRAP_EXTENSIONS_CRL_DISTRIBUTION_PTS_H
#define PKWRAP_EXTENSIONS_CRL_DISTRIBUTION_PTS_H

#include <Python.h>
#include <secitem.h>

#include "core/export.h"

namespace pkwrap {

struct CRLDistributionPtsObject {
    PyObject_HEAD
    PyObject *py_pts;  /* tuple of CRLDistributionPoint; nullptr until decoded */
};

extern PyTypeObject CRLDistributionPtsType;

/*
 * A new CRLDistributionPts decoded from the DER extension value, or nullptr
 * with ValueError (a value that does not decode) or NSPRError.
 */
extern "C" PKWRAP_EXPORT PyObject *CRLDistributionPts_new_from_SECItem(const SECItem *item);

}  // namespace pkwrap

#endif
