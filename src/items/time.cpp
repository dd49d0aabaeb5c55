/*
 * time.cpp: time values: NSS validity time items to PRTime and UTC text,
 * the time argument converter (microseconds since 1970 as int or float, or
 * None for now), and seconds to datetime for sibling modules.
 */
#include "core/core.h"
#include "items/time.h"

#include <prtime.h>
#include <secder.h>
#include <secerr.h>


namespace pkwrap {

PyObject *prtime_to_utc_text(PRTime when)
{
    PRExplodedTime exploded;
    PR_ExplodeTime(when, PR_GMTParameters, &exploded);
    char text[100];
    PRUint32 n = PR_FormatTime(text, sizeof text, "%a %b %d %H:%M:%S %Y UTC", &exploded);
    return PyUnicode_FromStringAndSize(text, static_cast<Py_ssize_t>(n));
}

int time_item_to_prtime(const SECItem *item, PRTime *when)
{
    *when = 0;
    // Both converters set a code on every failure (SEC_ERROR_INVALID_TIME or
    // SEC_ERROR_INVALID_ARGS), so none left over from an earlier call shows.
    SECStatus status;
    switch (item->type) {
    case siUTCTime:
        status = DER_UTCTimeToTime(when, item);
        break;
    case siGeneralizedTime:
        status = DER_GeneralizedTimeToTime(when, item);
        break;
    default:
        PyErr_SetString(PyExc_ValueError, "unknown sec ANS.1 time type");
        return -1;
    }
    // A malformed time must not pass for the epoch.
    if (status != SECSuccess) {
        set_error_from_nspr_or(SEC_ERROR_INVALID_TIME);
        return -1;
    }
    return 0;
}

PyObject *time_item_to_text(const SECItem *item)
{
    PRTime when;
    if (time_item_to_prtime(item, &when) < 0)
        return nullptr;
    return prtime_to_utc_text(when);
}

extern "C" PyObject *time_t_to_datetime(time_t seconds, int utc) noexcept
{
    auto *type = reinterpret_cast<PyObject *>(datetime_api->DateTimeType);
    double when = static_cast<double>(seconds);
    if (!utc)
        return PyObject_CallMethod(type, "fromtimestamp", "(d)", when);
    // utcfromtimestamp warns from Python 3.12 on (it is deprecated); its
    // documented equivalent, the aware UTC datetime with the zone dropped,
    // gives the same naive datetime and the same range errors.
    PyRef aware = PyRef::steal(PyObject_CallMethod(type, "fromtimestamp", "(dO)", when,
                                                   datetime_api->TimeZone_UTC));
    if (!aware)
        return nullptr;
    PyObject *a = aware.get();
    return datetime_api->DateTime_FromDateAndTime(
        PyDateTime_GET_YEAR(a), PyDateTime_GET_MONTH(a), PyDateTime_GET_DAY(a),
        PyDateTime_DATE_GET_HOUR(a), PyDateTime_DATE_GET_MINUTE(a), PyDateTime_DATE_GET_SECOND(a),
        PyDateTime_DATE_GET_MICROSECOND(a), Py_None, datetime_api->DateTimeType);
}

}  // namespace pkwrap
