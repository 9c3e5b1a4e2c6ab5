/* What the C program built against widl's header exports to the tests. */
#ifndef TARN_IDL_CHECKS_H
#define TARN_IDL_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One row per slot, inherited ones included: the row count must equal the sum of all the
   interfaces' table sizes. */
struct TarnIdlSlot {
    const char* interfaceName;
    const char* methodName;
    size_t slot;
};

struct TarnIdlTable {
    const char* interfaceName;
    size_t slots;
};

/* A library, interface or coclass identifier as widl's header defines it. */
struct TarnIdlGuid {
    const char* name;
    /* Points to the 16 bytes of a GUID; untyped, so this header needs no GUID definition. */
    const void* guid;
};

struct TarnIdlEnumMember {
    const char* enumName;
    const char* memberName;
    /* Wide enough for a top-bit flag whether C sees it as positive or negative. */
    long long value;
};

struct TarnIdlRecord {
    const char* name;
    size_t size;
    size_t alignment;
};

struct TarnIdlField {
    const char* recordName;
    const char* fieldName;
    size_t offset;
};

/* The arrays have no bound here, so sizeof cannot give their length and each is paired with a
   count. */
extern const struct TarnIdlSlot tarn_idl_slots[];
extern const size_t tarn_idl_slot_count;
extern const struct TarnIdlTable tarn_idl_tables[];
extern const size_t tarn_idl_table_count;
extern const struct TarnIdlGuid tarn_idl_guids[];
extern const size_t tarn_idl_guid_count;
extern const struct TarnIdlEnumMember tarn_idl_enum_members[];
extern const size_t tarn_idl_enum_member_count;
extern const struct TarnIdlRecord tarn_idl_records[];
extern const size_t tarn_idl_record_count;
extern const struct TarnIdlField tarn_idl_fields[];
extern const size_t tarn_idl_field_count;

#ifdef __cplusplus
}
#endif

#endif
