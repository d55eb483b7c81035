#pragma once

// The ATK side of the AT-SPI bridge: one ATK object per node of the tree
// that a client has asked about, answering from the latest snapshot, and
// the ATK signals that turn the differences between snapshots into AT-SPI
// events. Thread-bound to the AT-SPI thread, which runs ATK's main loop.

#include <atk/atk.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "platform/base/owning_thread.h"
#include "platform/ui/atspi_channel.h"
#include "platform/ui/atspi_tree.h"

namespace kivo_ui {

class AtspiModel {
public:
    AtspiModel(AtspiChannel& channel, std::string app_name);
    ~AtspiModel();
    AtspiModel(const AtspiModel&) = delete;
    AtspiModel& operator=(const AtspiModel&) = delete;

    // The application object, parent of the window.
    AtkObject* root() { return m_root; }
    const std::string& app_name() const { return m_app_name; }

    // Takes the newest snapshot from the channel, if any, and applies it.
    void apply_pending();

    // For the ATK objects, on behalf of a client's read: the node under
    // `key`, from a snapshot that is current (a stale one is refreshed
    // first, waking the UI thread); null when the node is gone. The empty
    // key is the application object.
    const FlatNode* read(const std::string& key);
    // The ATK object of a node (made on first use, kept while the node
    // exists); null when there is no such node.
    AtkObject* object_for(const std::string& key);
    // The key of the window node, empty before the first snapshot.
    const std::string& window_key() const { return m_tree.root; }
    // The node's rectangle in the coordinates ATK asks for.
    Rect extents(const FlatNode& node, AtkCoordType coords) const;
    // Queues a semantic action for the UI thread; false when the queue is full.
    bool request(SemanticAction action);

private:
    void apply(AccessSnapshot snapshot);
    void announce(const FlatTree& before, const TreeChange& change);
    void announce_children(const FlatTree& before, const std::string& key);
    void drop_object(const std::string& key);

    kivo::OwningThread m_thread;
    AtspiChannel& m_channel;
    std::string m_app_name;
    AtkObject* m_root = nullptr;
    FlatTree m_tree;
    Point m_origin;
    double m_ratio = 1.0;
    bool m_has_tree = false;
    bool m_applying = false;
    std::unordered_map<std::string, AtkObject*> m_objects;
};

}  // namespace kivo_ui
