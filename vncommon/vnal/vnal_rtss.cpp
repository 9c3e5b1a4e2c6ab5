#include "vncommon/vnal/vnal_rtss.h"

struct CVNAL_RTSSDLLMutex::SharedTable {};

bool CVNAL_RTSSSpinLock::Unlock() { return false; }
bool CVNAL_RTSSSpinLock::LockTimeout(LONG) { return false; }
bool CVNAL_RTSSSpinLock::Lock() { return false; }
void CVNAL_RTSSSpinLock::EnterGuard() {}
CVNAL_RTSSDLLProcessMutex::~CVNAL_RTSSDLLProcessMutex() = default;
bool CVNAL_RTSSDLLProcessMutex::Create(std::u16string_view, bool) { return false; }
bool CVNAL_RTSSDLLProcessMutex::Lock() { return false; }
bool CVNAL_RTSSDLLProcessMutex::Unlock() { return false; }
bool CVNAL_RTSSDLLProcessMutex::Clear() { return false; }
CVNAL_RTSSDLLMutex::CVNAL_RTSSDLLMutex(std::u16string_view) {}
CVNAL_RTSSDLLMutex::CVNAL_RTSSDLLMutex(OpenTag, std::u16string_view) {}
std::unique_ptr<CVNAL_RTSSDLLMutex> CVNAL_RTSSDLLMutex::Open(std::u16string_view) { return nullptr; }
CVNAL_RTSSDLLMutex::~CVNAL_RTSSDLLMutex() = default;
bool CVNAL_RTSSDLLMutex::AddCurrentProcess() { return false; }
bool CVNAL_RTSSDLLMutex::RemoveCurrentProcess() { return false; }
bool CVNAL_RTSSDLLMutex::RemoveProcess(DWORD) { return false; }
bool CVNAL_RTSSDLLMutex::IsCurrentProcessAdded() { return false; }
bool CVNAL_RTSSDLLMutex::Unlock() { return false; }
bool CVNAL_RTSSDLLMutex::LockTimeout(LONG) { return false; }
bool CVNAL_RTSSDLLMutex::Lock() { return false; }
bool CVNAL_RTSSDLLMutex::Attach(bool) { return false; }
int CVNAL_RTSSDLLMutex::FindEntry(DWORD) const { return -1; }
