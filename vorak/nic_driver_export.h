#pragma once
// Vorak's link to the network driver, and the print routine every part of Vorak uses.
//
// The network driver is a module inside this process: it hands its export block (its print
// routines and its driver object) to SetNICDriverModule before Vorak links. Without a driver
// every line goes to the real-time console.

#include "platform/core/types.h"

namespace vorak {

// The driver object; the network I/O adds what it needs of it.
class INICDriver {
public:
    virtual void Attach() = 0;
    virtual void Detach() = 0;

protected:
    ~INICDriver() = default;
};

struct NICDriverExport {
    int (*Print)(const char* format, ...);
    int (*PrintW)(const char16_t* format, ...);
    INICDriver* driver;
};

// The driver module announces itself (null withdraws it). Only before Link.
void SetNICDriverModule(const NICDriverExport* module);

// The linked export block, null while unlinked.
const NICDriverExport* NICDriverExportBlock();

class CNICDriverExportLink {
public:
    // Takes the driver module's block, or the console's when there is none, and attaches the
    // driver. True on success.
    bool Link();
    // Detaches the driver and forgets the block; a second call does nothing.
    void Unlink();
    ~CNICDriverExportLink() { Unlink(); }
};

// The process's one link, made first and undone last by the entry.
CNICDriverExportLink& NICDriverExportLink();

// Prints through the driver's routine, or on the console while no driver prints. Formats have
// the system's meaning (%s narrow in a narrow format, wide in a wide one). Lines longer than
// kMaxPrintLine are cut.
inline constexpr int kMaxPrintLine = 1024;
int VorakPrint(const char* format, ...);
int VorakPrintW(const char16_t* format, ...);

}  // namespace vorak
