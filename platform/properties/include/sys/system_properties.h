/*
 * System properties, host stand-in.
 *
 * Properties come from the file named by the environment variable QELVO_PROPERTIES, in
 * build.prop format: one "name=value" per line, '#' starts a comment line, blanks around the
 * name and the value are ignored, and a later line for the same name wins. When the variable is
 * unset or the file does not exist, every property reads as not set. The same holds for a file
 * that cannot be used: one that is not a regular file (opened without blocking, never read),
 * one over 1 MiB, or one that cannot be read; the first such read of the process says so in one
 * line on standard error ("PROGRAM: QELVO_PROPERTIES PATH: WHY; ..."). A value that does not fit
 * PROP_VALUE_MAX (with its terminating zero) cannot exist on the platform and reads as not set.
 *
 * The file is read on every call, so changes show up at the next read. Safe to call from any
 * thread; no state is kept between calls.
 */
#ifndef QELVO_SYS_SYSTEM_PROPERTIES_H
#define QELVO_SYS_SYSTEM_PROPERTIES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Largest value size, terminating zero included. */
#define PROP_VALUE_MAX 92

/*
 * Copies the value of property `name` into `value`, which must hold PROP_VALUE_MAX bytes, and
 * returns its length (terminating zero not counted). A property that is not set yields an empty
 * string and 0. Neither pointer may be null.
 */
int __system_property_get(const char* name, char* value);

#ifdef __cplusplus
}
#endif

#endif /* QELVO_SYS_SYSTEM_PROPERTIES_H */
