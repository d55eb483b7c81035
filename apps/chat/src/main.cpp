// Entry point of kivo-chat: installs the process-wide blob store, then hands
// the launch record to the toolkit, which owns the process from there on.
#include <memory>

#include "apps/chat/src/app/launch_record.h"
#include "apps/chat/src/doc/data_dir.h"
#include "platform/blobstore/global_store.h"

int main() {
    blobstore::BlobLimits limits;
    limits.max_blob_bytes = 33'554'432;
    limits.max_total_bytes = 268'435'456;
    limits.max_blob_count = 8'192;
    limits.max_scan_entries = 16'384;
    blobstore::set_store(
        std::make_shared<blobstore::FsBlobStore>(chat::blobs_dir(chat::chat_data_dir()), limits));
    kivo_ui::run_or_exit(chat::app::make_launch_record());
    return 0;
}
