/*
 * time.h: NSS validity times and PRTimes as text, and datetime values.
 */
#ifndef PKWRAP_ITEMS_TIME_H
#define PKWRAP_ITEMS_TIME_H

#include <Python.h>
#include <prtime.h>
#include <secitem.h>

#include <ctime>

namespace pkwrap {

/* "%a %b %d %H:%M:%S %Y UTC" of a PRTime */
PyObject *prtime_to_utc_text(PRTime when);
/*
 * An NSS validity time item (siUTCTime / siGeneralizedTime, text without a
 * DER header) as a PRTime; 0, or -1 with NSPRError / ValueError.
 */
int time_item_to_prtime(const SECItem *item, PRTime *when);
/* time_item_to_prtime as utc text */
PyObject *time_item_to_text(const SECItem *item);
/* datetime.datetime from seconds since 1970 (C-interface slot 18). */
extern "C" PyObject *time_t_to_datetime(time_t seconds, int utc) noexcept;

}  // namespace pkwrap

#endif
