/*
 * export.h: the one mark for C symbols that sibling extension modules link
 * against (everything else stays hidden).
 */
#ifndef PKWRAP_CORE_EXPORT_H
#define PKWRAP_CORE_EXPORT_H

#define PKWRAP_EXPORT __attribute__((visibility("default")))

#endif
