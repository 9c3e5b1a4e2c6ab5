#pragma once
// The Tessel engine's RAVENNA node as the manager's state holds it: what the facets ask of the
// running node. platform/ravenna_node.h starts one.

namespace device {
class Ctessel_device_interface;
class device;
}  // namespace device
class CPreamp_interface;

namespace tarn::com {

// The Tessel engine's network node; destroyed to stop it.
class IRavennaNode {
public:
    virtual ~IRavennaNode() = default;
    // The preamp manager of the node's device; null while the node has no device. Lives as
    // long as the node.
    virtual CPreamp_interface* GetPreampInterface() { return nullptr; }
    // The node's device; null when it has none. Lives as long as the node.
    virtual device::device* GetRavennaDevice() { return nullptr; }
    // What the manager calls on the node's device; null when it has none.
    virtual device::Ctessel_device_interface* GetTesselDevice() { return nullptr; }
};

}  // namespace tarn::com
