/* Visibility of the armclient library's C interface.
 * Everything in the library is hidden unless it is declared with KA_API. */
#ifndef KA_EXPORT_H
#define KA_EXPORT_H

#if defined(_WIN32)
#define KA_API __declspec(dllexport)
#elif defined(__GNUC__)
#define KA_API __attribute__((visibility("default")))
#else
#define KA_API
#endif

#ifdef __cplusplus
#define KA_EXTERN_C_BEGIN extern "C" {
#define KA_EXTERN_C_END }
#else
#define KA_EXTERN_C_BEGIN
#define KA_EXTERN_C_END
#endif

/* Record layouts are checked where the records are declared, by one list for C and C++. */
#ifdef __cplusplus
#define KA_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define KA_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#endif
