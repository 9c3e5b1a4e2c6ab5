#pragma once
// The plain bases between the preamp manager and the manager: the preamp changes it reports and
// the operations the manager drives it with. Operation order is part of each contract.

#include <cstdint>

// Preamp changes of a remote device, by channel; the manager posts each to the host.
class CPreamp_callback {
public:
    virtual void on_input_mode(uint32_t /*channel*/, uint32_t /*value*/) {}
    virtual void on_gain(uint32_t /*channel*/, uint32_t /*value*/) {}
    virtual void on_phase(uint32_t /*channel*/, uint32_t /*value*/) {}
    virtual void on_low_cut(uint32_t /*channel*/, uint32_t /*value*/) {}
    virtual void on_48v(uint32_t /*channel*/, uint32_t /*value*/) {}
    virtual void on_pad(uint32_t /*channel*/, uint32_t /*value*/) {}
    virtual void on_insert(uint32_t /*channel*/, uint32_t /*value*/) {}

protected:
    ~CPreamp_callback() = default;
};

// The node's preamp manager as the manager drives it; each operation answers whether it was
// done.
class CPreamp_interface {
public:
    virtual bool IsPresent(uint32_t key, bool* present) = 0;
    virtual bool BeginUpdate() = 0;
    virtual bool EndUpdate() = 0;
    virtual bool SetInputMode(uint32_t key, bool state) = 0;
    virtual bool SetGain(uint32_t key, uint32_t gain) = 0;
    virtual bool SetPhase(uint32_t key, bool state) = 0;
    virtual bool SetLowCut(uint32_t key, bool state) = 0;
    virtual bool Set48V(uint32_t key, bool state) = 0;
    virtual bool SetPad(uint32_t key, bool state) = 0;
    virtual bool SetInsert(uint32_t key, bool state) = 0;
    virtual bool RequestState(uint32_t key) = 0;
    virtual bool VisitSessions() = 0;

protected:
    ~CPreamp_interface() = default;
};
