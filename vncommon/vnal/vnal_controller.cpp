#include "vncommon/vnal/vnal_controller.h"

std::u16string VNAL_ControllerObjectName(const char16_t* base, DWORD instance) {
    std::u16string name(base);
    name += u'_';
    for (char c : std::to_string(instance)) name += static_cast<char16_t>(c);
    return name;
}

CVNAL_RTXFullDuplexController::CVNAL_RTXFullDuplexController(bool fullDuplex, DWORD instance,
                                                             DWORD parameter)
    : m_bFullDuplex(fullDuplex), m_instance(instance), m_parameter(parameter) {}
CVNAL_RTXFullDuplexController::~CVNAL_RTXFullDuplexController() = default;
bool CVNAL_RTXFullDuplexController::Start() { return false; }
bool CVNAL_RTXFullDuplexController::Stop(bool) { return false; }
HRESULT CVNAL_RTXFullDuplexController::ExchangeCommand(DWORD, DWORD, DWORD, DWORD, DWORD,
                                                       const void*, DWORD, void*, DWORD) {
    return E_FAIL;
}
HRESULT CVNAL_RTXFullDuplexController::SendCommand(DWORD type, DWORD subType, const void* input,
                                                   DWORD inputLength, void* output,
                                                   DWORD outputLength) {
    return ExchangeCommand(type, subType, 0, 0, 0, input, inputLength, output, outputLength);
}
HRESULT CVNAL_RTXFullDuplexController::SendCommandArg(DWORD type, DWORD subType, DWORD arg,
                                                      const void* input, DWORD inputLength,
                                                      void* output, DWORD outputLength) {
    return ExchangeCommand(type, subType, arg, 0, 0, input, inputLength, output, outputLength);
}
bool CVNAL_RTXFullDuplexController::WaitForTermination(std::chrono::milliseconds) { return false; }
bool CVNAL_RTXFullDuplexController::CreateSharedMemory() { return false; }
bool CVNAL_RTXFullDuplexController::CreateEvents() { return false; }
DWORD CVNAL_RTXFullDuplexController::ThreadProc() { return 0; }
void CVNAL_RTXFullDuplexController::CloseAll() {}
