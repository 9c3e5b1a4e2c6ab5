#include "vncommon/vnal/vnal_dbgprintf.h"

DWORD VNAL_DbgPrintfDataLength(DWORD requestedSize) {
    if (requestedSize < VNAL_DPRINTF_OVERHEAD) return 0;
    const DWORD length = (requestedSize - VNAL_DPRINTF_OVERHEAD) / VNAL_DPRINTF_CELL_SIZE *
                         VNAL_DPRINTF_CELL_SIZE;
    return length >= 2 * VNAL_DPRINTF_CELL_SIZE ? length : 0;
}

CVNAL_DbgPrintfBase::~CVNAL_DbgPrintfBase() = default;
void CVNAL_DbgPrintfBase::Close() {}
CVNAL_TargetDbgPrintf::~CVNAL_TargetDbgPrintf() = default;
bool CVNAL_TargetDbgPrintf::Init(DWORD, const WCHAR*, bool) { return false; }
void CVNAL_TargetDbgPrintf::Close() {}
int CVNAL_TargetDbgPrintf::Printf(const char*, ...) { return 0; }
int CVNAL_TargetDbgPrintf::PrintfW(const WCHAR*, ...) { return 0; }
int CVNAL_TargetDbgPrintf::Write(std::string_view) { return 0; }
bool CVNAL_HostDbgPrintf::Open(const WCHAR*) { return false; }
bool CVNAL_HostDbgPrintf::Read(char*, DWORD*, DWORD*) { return false; }
