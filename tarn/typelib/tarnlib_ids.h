/*
 * Fixes the binary identity of the type library as compile-time constants, then names its
 * interface classes and pairs each one with its IID. The constants are inline, so the translation
 * units that include this header share one definition of each. In an initializer the last two
 * groups of the printed form become eight single bytes in reading order: 9A67-080009EE3694 is
 * written 0x9A, 0x67, 0x08 and so on. Coclasses get a CLSID but no class or pairing here. An
 * interface therefore takes three entries that must agree: its constant, its forward declaration
 * and its pairing.
 */
#pragma once
// Identifiers of the type library TarnLib: the library, its interfaces and its coclasses, and
// forward declarations of the interfaces so that each header can name the others.

#include "platform/com/unknown.h"
#include "platform/core/guid.h"
// Declared below the library, where the modules that implement it live.
#include "kivo/tmcontrol/memory_allocator_interface.h"

// {2F051492-0047-11D2-9A67-080009EE3694}
inline constexpr GUID LIBID_TarnLib{
    0x2F051492, 0x0047, 0x11D2, {0x9A, 0x67, 0x08, 0x00, 0x09, 0xEE, 0x36, 0x94}};

// ---- interfaces ----
// {9F7ACD18-0110-11D2-9A67-080009EE3694}
inline constexpr IID IID_ITarnManager{
    0x9F7ACD18, 0x0110, 0x11D2, {0x9A, 0x67, 0x08, 0x00, 0x09, 0xEE, 0x36, 0x94}};
// {9F7ACD10-0110-11D2-9A67-080009EE3694}
inline constexpr IID IID_ITarnSources{
    0x9F7ACD10, 0x0110, 0x11D2, {0x9A, 0x67, 0x08, 0x00, 0x09, 0xEE, 0x36, 0x94}};
// {9F7ACD11-0110-11D2-9A67-080009EE3694}
inline constexpr IID IID_ITarnTargets{
    0x9F7ACD11, 0x0110, 0x11D2, {0x9A, 0x67, 0x08, 0x00, 0x09, 0xEE, 0x36, 0x94}};
// {4B983CA1-FEDA-11D2-A38C-080009D7AED1}
inline constexpr IID IID_ITarnDC{
    0x4B983CA1, 0xFEDA, 0x11D2, {0xA3, 0x8C, 0x08, 0x00, 0x09, 0xD7, 0xAE, 0xD1}};
// {5529AF38-4675-475A-8E5C-18F8C977995A}
inline constexpr IID IID_ITarnInitAdviseSink{
    0x5529AF38, 0x4675, 0x475A, {0x8E, 0x5C, 0x18, 0xF8, 0xC9, 0x77, 0x99, 0x5A}};
// {79DBBDF5-38F5-11D2-9A8C-080009EE3694}
inline constexpr IID IID_ITarnTimeCode{
    0x79DBBDF5, 0x38F5, 0x11D2, {0x9A, 0x8C, 0x08, 0x00, 0x09, 0xEE, 0x36, 0x94}};
// {FA8A0A80-A0BF-403A-82F7-138C242B75DE}
inline constexpr IID IID_ITarnTimeCodeAdviseSink{
    0xFA8A0A80, 0xA0BF, 0x403A, {0x82, 0xF7, 0x13, 0x8C, 0x24, 0x2B, 0x75, 0xDE}};
// {5A070BE3-3C3C-11D2-A25F-080009D7AED1}
inline constexpr IID IID_ITarnSyncServer{
    0x5A070BE3, 0x3C3C, 0x11D2, {0xA2, 0x5F, 0x08, 0x00, 0x09, 0xD7, 0xAE, 0xD1}};
// {5A070BE4-3C3C-11D2-A25F-080009D7AED1}
inline constexpr IID IID_ITarnSyncClient{
    0x5A070BE4, 0x3C3C, 0x11D2, {0xA2, 0x5F, 0x08, 0x00, 0x09, 0xD7, 0xAE, 0xD1}};
// {9F7ACD13-0110-11D2-9A67-080009EE3694}
inline constexpr IID IID_ITarnEffect{
    0x9F7ACD13, 0x0110, 0x11D2, {0x9A, 0x67, 0x08, 0x00, 0x09, 0xEE, 0x36, 0x94}};
// {5DBFAF81-59CD-11D2-A291-080009D7AED1}
inline constexpr IID IID_ITarnKernel{
    0x5DBFAF81, 0x59CD, 0x11D2, {0xA2, 0x91, 0x08, 0x00, 0x09, 0xD7, 0xAE, 0xD1}};
// {9F7ACD17-0110-11D2-9A67-080009EE3694}
inline constexpr IID IID_ITarnStudio{
    0x9F7ACD17, 0x0110, 0x11D2, {0x9A, 0x67, 0x08, 0x00, 0x09, 0xEE, 0x36, 0x94}};
// {FC833701-A349-11D3-A47F-080009D7AED1}
inline constexpr IID IID_ITarnExtraProcess{
    0xFC833701, 0xA349, 0x11D3, {0xA4, 0x7F, 0x08, 0x00, 0x09, 0xD7, 0xAE, 0xD1}};
// {9F7ACD12-0110-11D2-9A67-080009EE3694}
inline constexpr IID IID_ITarnModule{
    0x9F7ACD12, 0x0110, 0x11D2, {0x9A, 0x67, 0x08, 0x00, 0x09, 0xEE, 0x36, 0x94}};
// {9F7ACD14-0110-11D2-9A67-080009EE3694}
inline constexpr IID IID_ITarnMixer{
    0x9F7ACD14, 0x0110, 0x11D2, {0x9A, 0x67, 0x08, 0x00, 0x09, 0xEE, 0x36, 0x94}};
// {9F7ACD16-0110-11D2-9A67-080009EE3694}
inline constexpr IID IID_ITarnMixerLevel{
    0x9F7ACD16, 0x0110, 0x11D2, {0x9A, 0x67, 0x08, 0x00, 0x09, 0xEE, 0x36, 0x94}};
// {E307D5A4-3128-11D2-9A89-080009EE3694}
inline constexpr IID IID_ITarnSynchro{
    0xE307D5A4, 0x3128, 0x11D2, {0x9A, 0x89, 0x08, 0x00, 0x09, 0xEE, 0x36, 0x94}};
// {C7DA0763-3B58-11D2-A25F-080009D7AED1}
inline constexpr IID IID_ITarnSynchroAdviseSink{
    0xC7DA0763, 0x3B58, 0x11D2, {0xA2, 0x5F, 0x08, 0x00, 0x09, 0xD7, 0xAE, 0xD1}};
// {D7260C36-8003-4BC0-B871-53D53AD95403}
inline constexpr IID IID_ITarnMemoryManager{
    0xD7260C36, 0x8003, 0x4BC0, {0xB8, 0x71, 0x53, 0xD5, 0x3A, 0xD9, 0x54, 0x03}};
// {C6BF16CF-205E-478E-ACFF-FA813334982E}
inline constexpr IID IID_ITarnAudioData{
    0xC6BF16CF, 0x205E, 0x478E, {0xAC, 0xFF, 0xFA, 0x81, 0x33, 0x34, 0x98, 0x2E}};
// {65AD4797-73F3-46DE-AF0E-F2CCC0CF51EA}
inline constexpr IID IID_ITarnAudioData2{
    0x65AD4797, 0x73F3, 0x46DE, {0xAF, 0x0E, 0xF2, 0xCC, 0xC0, 0xCF, 0x51, 0xEA}};
// {81C217D5-3568-4D5A-B5AE-849A42481D49}
inline constexpr IID IID_ITarnGainSegments{
    0x81C217D5, 0x3568, 0x4D5A, {0xB5, 0xAE, 0x84, 0x9A, 0x42, 0x48, 0x1D, 0x49}};

// ---- coclasses ----
// {2F0514A1-0047-11D2-9A67-080009EE3694}
inline constexpr CLSID CLSID_TarnManager{
    0x2F0514A1, 0x0047, 0x11D2, {0x9A, 0x67, 0x08, 0x00, 0x09, 0xEE, 0x36, 0x94}};
// {A117BEB4-0208-11D2-9A67-080009EE3694}
inline constexpr CLSID CLSID_TarnResources{
    0xA117BEB4, 0x0208, 0x11D2, {0x9A, 0x67, 0x08, 0x00, 0x09, 0xEE, 0x36, 0x94}};
// {2EBD2535-2DCE-11D2-9A89-080009EE3694}
inline constexpr CLSID CLSID_TarnTimeCode{
    0x2EBD2535, 0x2DCE, 0x11D2, {0x9A, 0x89, 0x08, 0x00, 0x09, 0xEE, 0x36, 0x94}};
// {E32D08B1-59CF-11D2-A291-080009D7AED1}
inline constexpr CLSID CLSID_TarnKernel{
    0xE32D08B1, 0x59CF, 0x11D2, {0xA2, 0x91, 0x08, 0x00, 0x09, 0xD7, 0xAE, 0xD1}};
// {A7C48EA2-0C27-11D2-9A69-080009EE3694}
inline constexpr CLSID CLSID_TarnStudio{
    0xA7C48EA2, 0x0C27, 0x11D2, {0x9A, 0x69, 0x08, 0x00, 0x09, 0xEE, 0x36, 0x94}};
// {2920838C-A7FC-4FA6-9602-B0D78697E57C}
inline constexpr CLSID CLSID_TarnGeneralPage{
    0x2920838C, 0xA7FC, 0x4FA6, {0x96, 0x02, 0xB0, 0xD7, 0x86, 0x97, 0xE5, 0x7C}};
// {11D52081-619E-47D3-A438-F929A447A85B}
inline constexpr CLSID CLSID_TarnMemoryManager{
    0x11D52081, 0x619E, 0x47D3, {0xA4, 0x38, 0xF9, 0x29, 0xA4, 0x47, 0xA8, 0x5B}};
// {80AACCB7-89EF-4EA5-969F-5E47EFD7EB6E}
inline constexpr CLSID CLSID_TarnAudioData{
    0x80AACCB7, 0x89EF, 0x4EA5, {0x96, 0x9F, 0x5E, 0x47, 0xEF, 0xD7, 0xEB, 0x6E}};
// {DEE8172A-1DEF-4444-8247-490F0A0A7627}
inline constexpr CLSID CLSID_TarnGainSegments{
    0xDEE8172A, 0x1DEF, 0x4444, {0x82, 0x47, 0x49, 0x0F, 0x0A, 0x0A, 0x76, 0x27}};

// These names stay incomplete types until the header that defines them is included. That is enough
// to use a pointer or reference to an interface in a method's signature, but calling a method or
// deriving from the class needs the full definition. Keep the definitions on the same keyword,
// class: the Microsoft ABI encodes class and struct differently in decorated names, so a mismatch
// can surface as a link error.
class ITarnManager;
class ITarnSources;
class ITarnTargets;
class ITarnDC;
class ITarnInitAdviseSink;
class ITarnTimeCode;
class ITarnTimeCodeAdviseSink;
class ITarnSyncServer;
class ITarnSyncClient;
class ITarnEffect;
class ITarnKernel;
class ITarnStudio;
class ITarnExtraProcess;
class ITarnModule;
class ITarnMixer;
class ITarnMixerLevel;
class ITarnSynchro;
class ITarnSynchroAdviseSink;
class ITarnMemoryManager;
class ITarnAudioData;
class ITarnAudioData2;
class ITarnGainSegments;

// The pairings follow the order of the forward declarations and have to come after them, because
// each names its class. Both the class and the constant are written by hand, and all the constants
// have the same type, so the compiler accepts a class paired with another interface's IID. When
// adding or moving a line, check that the two names match.
TARN_DECLARE_IID(ITarnManager, IID_ITarnManager);
// The IIDs of sources, targets, module, effect, mixer, mixer level, studio and manager differ only
// in the last digits of the first group, 9F7ACD10 to 9F7ACD18 with 15 unused here. A slip of one
// digit can therefore produce another interface's valid IID.
TARN_DECLARE_IID(ITarnSources, IID_ITarnSources);
TARN_DECLARE_IID(ITarnTargets, IID_ITarnTargets);
TARN_DECLARE_IID(ITarnDC, IID_ITarnDC);
TARN_DECLARE_IID(ITarnInitAdviseSink, IID_ITarnInitAdviseSink);
TARN_DECLARE_IID(ITarnTimeCode, IID_ITarnTimeCode);
// This sink and ITarnSynchroAdviseSink both have a method called OnTcInterrupt, but the tests show
// six parameters here and seven there. The two are separate interfaces with unrelated IIDs, and
// one cannot stand in for the other.
TARN_DECLARE_IID(ITarnTimeCodeAdviseSink, IID_ITarnTimeCodeAdviseSink);
// The server and client IIDs differ in a single digit, 5A070BE3 against 5A070BE4.
TARN_DECLARE_IID(ITarnSyncServer, IID_ITarnSyncServer);
TARN_DECLARE_IID(ITarnSyncClient, IID_ITarnSyncClient);
TARN_DECLARE_IID(ITarnEffect, IID_ITarnEffect);
TARN_DECLARE_IID(ITarnKernel, IID_ITarnKernel);
TARN_DECLARE_IID(ITarnStudio, IID_ITarnStudio);
TARN_DECLARE_IID(ITarnExtraProcess, IID_ITarnExtraProcess);
TARN_DECLARE_IID(ITarnModule, IID_ITarnModule);
TARN_DECLARE_IID(ITarnMixer, IID_ITarnMixer);
TARN_DECLARE_IID(ITarnMixerLevel, IID_ITarnMixerLevel);
TARN_DECLARE_IID(ITarnSynchro, IID_ITarnSynchro);
TARN_DECLARE_IID(ITarnSynchroAdviseSink, IID_ITarnSynchroAdviseSink);
TARN_DECLARE_IID(ITarnMemoryManager, IID_ITarnMemoryManager);
TARN_DECLARE_IID(ITarnAudioData, IID_ITarnAudioData);
// The second version has an IID of its own instead of changing the first one's, as COM requires of
// a published interface. An object reached through ITarnAudioData2 is asked for ITarnAudioData by
// QueryInterface, which is what the C client in the tests does.
TARN_DECLARE_IID(ITarnAudioData2, IID_ITarnAudioData2);
TARN_DECLARE_IID(ITarnGainSegments, IID_ITarnGainSegments);
