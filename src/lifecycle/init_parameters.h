/*
 * init_parameters.h: the InitParameters type, the optional parameters of
 * an initialisation context.
 */
#ifndef PKWRAP_LIFECYCLE_INIT_PARAMETERS_H
#define PKWRAP_LIFECYCLE_INIT_PARAMETERS_H

#include <Python.h>
#include <nss.h>

namespace pkwrap {

/*
 * The record is inline; its eight strings are PyMem allocations owned by
 * the object and replaced only by the property setters.
 */
struct InitParametersObject {
    PyObject_HEAD
    NSSInitParameters params;
};

extern PyTypeObject InitParametersType;

/* The record NSS is handed: valid while obj lives and no setter runs. */
inline NSSInitParameters *InitParameters_params(PyObject *obj) noexcept
{
    return &reinterpret_cast<InitParametersObject *>(obj)->params;
}

}  // namespace pkwrap

#endif
