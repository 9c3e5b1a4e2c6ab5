/* What a header that widl writes expects of its surroundings, given here for a C compiler on
 * Linux x86-64 so that the header builds without any platform headers. */
#ifndef TARN_WIDL_PRELUDE_H
#define TARN_WIDL_PRELUDE_H

#define COM_NO_WINDOWS_H
#define interface struct
#define STDMETHODCALLTYPE
#define BEGIN_INTERFACE
#define END_INTERFACE
#define CONST_VTBL const

typedef long long INT64;
/* The pointer-sized integer of the definition language. */
#define __int3264 long

/* Identifiers stay local to the file that includes the header. */
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    static const GUID name __attribute__((unused)) = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

typedef struct tagMSG tagMSG;

#endif
