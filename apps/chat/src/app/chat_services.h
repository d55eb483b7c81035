#pragma once

// ChatServices: what the application owns besides its state and layout —
// the background executor and the sharing jobs that run on it, the image
// store, the action host and registry, the call media transport, the control
// socket, the search provider, and the
// interactive widgets (text fields, the context menu, the tooltip timer),
// which keep their own editing and shaping state.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "apps/chat/src/app/desktop_jobs.h"
#include "apps/chat/src/app/notification_watch.h"
#include "apps/chat/src/app/workspace_search.h"
#include "apps/chat/src/attachments/sharing_jobs.h"
#include "apps/chat/src/control/control_endpoint.h"
#include "apps/chat/src/doc/message_ids.h"
#include "apps/chat/src/doc/read_cache.h"
#include "apps/chat/src/doc/search_catalog.h"
#include "apps/chat/src/media/call_media.h"
#include "apps/chat/src/media/media_flow.h"
#include "apps/chat/src/media/media_transport.h"
#include "apps/chat/src/service/sync_setup.h"
#include "platform/actions/action_host.h"
#include "platform/actions/registry.h"
#include "platform/persist/store.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/context_menu.h"
#include "platform/ui/executor.h"
#include "platform/ui/frame.h"
#include "platform/ui/image_store.h"
#include "platform/ui/text_input.h"
#include "platform/ui/tooltip.h"

namespace chat::app {

// The text fields the user writes with. Each mirrors a part of the state
// (a draft, the message being edited, the rename text); the layout pass
// places them and the views draw them.
struct TextFields {
    kivo_ui::TextInput main = kivo_ui::TextInput::local(15);
    kivo_ui::TextInput thread = kivo_ui::TextInput::local(15);
    kivo_ui::TextInput editor = kivo_ui::TextInput::local(15);
    kivo_ui::TextInput rename = kivo_ui::TextInput::local(13);
    kivo_ui::TextInput query = kivo_ui::TextInput::local(15);
};

// What the last drawn frame left behind: its hit regions, and the pointer
// as that frame and the events since placed it. The next update takes hover
// and keyboard focus from it, and the accessibility tree describes it.
struct LastFrame {
    std::vector<kivo_ui::HitRegion> regions;
    std::optional<kivo_ui::Point> pointer;
};

struct ChatServices {
    // The jobs report into channels they share; the executor, declared
    // before them, outlives them and waits for running jobs.
    std::unique_ptr<kivo_ui::BackgroundExecutor> executor;
    std::unique_ptr<attachments::SharingJobs> sharing_jobs;
    // Dropped files, pasted pictures, attachments copied out to open or keep.
    std::unique_ptr<DesktopJobs> desktop_jobs;
    DesktopOpeners openers = DesktopOpeners::system();
    // The arrivals that may deserve a desktop notification, looked for
    // whenever a refresh rebuilt the rows.
    NotificationWatch arrivals;
    std::uint64_t arrivals_generation = 0;
    std::unique_ptr<kivo_ui::ImageStore> images;
    kivo_actions::ActionHost action_host;
    kivo_actions::ActionRegistry registry;
    // Every message's id, which each send dispatched here checks its own
    // against, and the read model's answers the refresh reads; both follow
    // the document's changes rather than reading it whole.
    MessageIds message_ids;
    ReadCache reads;
    // The channel whose messages the state holds as `reads` last answered,
    // so that the next refresh takes only what changed since.
    std::optional<std::string> reads_channel;
    // How call media leaves and enters this instance: made by `make_media`
    // when a call starts and dropped when it ends, so that nothing listens
    // for media outside calls. Only the interactive application can make one.
    std::unique_ptr<MediaTransport> media;
    std::function<std::unique_ptr<MediaTransport>()> make_media;
    // What the call captures, plays and shows; nothing until real media is
    // plugged in. The last accepted sequence per remote sender and kind.
    std::unique_ptr<CallMedia> call_media = std::make_unique<NullCallMedia>();
    SequenceTable media_sequences;

    TextFields fields;
    kivo_ui::ContextMenu menu;
    // The search palette's "Chat" provider over the state when it opened.
    std::unique_ptr<ChatSearchProvider> search;
    // The index of every channel's messages the provider answers from.
    WorkspaceSearch workspace_search;
    kivo_ui::TooltipHost tooltips;
    // Used when the toolkit hands no clipboard (screenshots, tests).
    kivo_ui::MemoryClipboard own_clipboard;
    LastFrame last_frame;
    // The control socket other programs drive this window through; only the
    // interactive application has one, and a failure to start leaves none.
    std::unique_ptr<control::ControlEndpoint> control;
    // Exchanges the document with the other members' machines; only a
    // window whose data directory is a member, or that was asked for a join
    // code, has one.
    std::unique_ptr<service::SyncHook> sync;
    // The data directory sync would keep its files in; none for a view-only
    // window, screenshots and tests.
    std::optional<std::filesystem::path> sync_dir;
    // The persistence store that owns the document of the interactive
    // window (borrowed; it outlives the application), whose save problems
    // and repair notices the window shows. Null for screenshots and tests.
    kivo_persist::Store* store = nullptr;
};

}  // namespace chat::app
