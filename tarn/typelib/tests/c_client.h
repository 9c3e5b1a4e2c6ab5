/* A host written in C, calling objects of the library through widl's C tables. */
#ifndef TARN_C_CLIENT_H
#define TARN_C_CLIENT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Sets every field of an ITarnAudioData2 object, then reads each back through its getters.
 * Returns 1 when every call succeeded and every value came back unchanged. */
int tarn_c_client_fill_audio_data(void* audioData);

/* Calls each method of an ITarnSynchroAdviseSink once, with the values the test expects. */
void tarn_c_client_notify_synchro(void* sink);

#ifdef __cplusplus
}
#endif

#endif
