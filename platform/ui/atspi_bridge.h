#pragma once

// Exposes an application's accessibility tree to screen readers over
// AT-SPI. The bridge runs its own thread, which serves D-Bus through ATK and
// its AT-SPI adaptor and answers every read from the latest snapshot of the
// tree, so an idle window answers without drawing. The UI thread publishes a
// snapshot after each drawn frame while someone listens, and drains the
// semantic actions that assistive technology asked for at the top of the
// next frame; a request wakes the frame loop.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/atspi_channel.h"

typedef struct _GMainLoop GMainLoop;

namespace kivo_ui {

class AtspiModel;

class AtspiBridge {
public:
    // Starts the bridge's thread when the session has a message bus, unless
    // NO_AT_BRIDGE=1. The thread registers with the accessibility bus once
    // that bus is running and comes back to it when it is started later.
    // Null when there is no session bus. One bridge at a time per process:
    // ATK keeps its root in a process-wide slot.
    static std::unique_ptr<AtspiBridge> start(std::string app_name);
    ~AtspiBridge();
    AtspiBridge(const AtspiBridge&) = delete;
    AtspiBridge& operator=(const AtspiBridge&) = delete;

    // UI thread: whether a client listens or read recently, so that this
    // frame's tree is wanted. An atomic load: free when no one listens.
    bool listening() const { return m_channel.listening(); }
    // UI thread: hands over the tree of the frame just drawn.
    void publish(std::unique_ptr<AccessSnapshot> snapshot);
    // UI thread: the semantic actions asked for since the last call.
    std::vector<SemanticAction> take_actions() { return m_channel.take_actions(); }

private:
    AtspiBridge() = default;
    void run(std::string app_name);

    AtspiChannel m_channel;
    GMainLoop* m_loop = nullptr;
    std::atomic<bool> m_apply_scheduled{false};
    AtspiModel* m_model = nullptr;  // the bridge thread's, while it runs
    std::thread m_thread;
};

}  // namespace kivo_ui
