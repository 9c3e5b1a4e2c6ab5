/*
 * Drives library objects from plain C, passing the object explicitly and calling through lpVtbl,
 * so a slot or argument that C and C++ lay out differently shows up as a wrong value.
 */
#include "c_client.h"

#include <string.h>

/* The prelude first: widl's header relies on it. */
#include "widl_prelude.h"

#include "tarnlib_idl.h"

int tarn_c_client_fill_audio_data(void* audioData) {
    ITarnAudioData2* data = audioData;
    const GUID ticket = {
        0x01234567, 0x89AB, 0xCDEF, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}};
    /* Negative and wider than 32 bits, so a lost sign or upper half is noticed. */
    const LONGLONG sac = -0x123456789ALL;
    const ULONG_PTR user = (ULONG_PTR)0xFEDCBA9876543210ULL;
    /* Can only drop from 1 to 0; the calls after a failure still run. */
    int ok = 1;

    ITarnAudioData* base = NULL;
    GUID iid = IID_ITarnAudioData;
    ok &= data->lpVtbl->QueryInterface(data, &iid, (void**)&base) == 0 && base != NULL;
    /* A successful QueryInterface returned a counted reference, which is given back here. */
    if (base) base->lpVtbl->Release(base);

    ok &= data->lpVtbl->SetSAC(data, sac) == 0;
    ok &= data->lpVtbl->SetLength(data, 480) == 0;
    ok &= data->lpVtbl->SetTicket(data, ticket) == 0;
    ok &= data->lpVtbl->SetUserParam(data, user) == 0;

    LONGLONG gotSac = 0;
    ULONG gotLength = 0;
    GUID gotTicket;
    ULONG_PTR gotUser = 0;
    /* Starts at a value other than the expected one, so a getter that writes nothing fails the
       check. */
    tagTarnStreamDataType type = TarnSDT_8BIT;
    void* samples = NULL;
    memset(&gotTicket, 0, sizeof gotTicket);
    ok &= data->lpVtbl->GetSAC(data, &gotSac) == 0 && gotSac == sac;
    ok &= data->lpVtbl->GetLength(data, &gotLength) == 0 && gotLength == 480;
    ok &= data->lpVtbl->GetTicket(data, &gotTicket) == 0 &&
          memcmp(&gotTicket, &ticket, sizeof ticket) == 0;
    ok &= data->lpVtbl->GetUserParam(data, &gotUser) == 0 && gotUser == user;
    ok &= data->lpVtbl->GetDataType(data, &type) == 0 && type == TarnSDT_32BIT;
    ok &= data->lpVtbl->GetData(data, &samples) == 0 && samples != NULL;
    return ok;
}

void tarn_c_client_notify_synchro(void* object) {
    ITarnSynchroAdviseSink* sink = object;
    BYTE ltc[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    BYTE vitc[8] = {0x80, 0x70, 0x60, 0x50, 0x40, 0x30, 0x20, 0x10};
    /* The arguments differ in width, sign and content, so a shifted or truncated one is
       recognisable; the combined mode is 0x101. */
    sink->lpVtbl->OnTcInterrupt(sink, TarnSM_PLAY | TarnSM_LOOP, 0x1111111111LL, -2,
                                0x7FFFFFFFFFFFFFFFLL, ltc, vitc, 0xFFFFFFFFu);
    sink->lpVtbl->AutoSetMode(sink, TarnSM_ERROR, 0.5f);
    sink->lpVtbl->OnChasing(sink, TarnCS_LOCKED, TarnSM_RECORD, -1.25f);
}
