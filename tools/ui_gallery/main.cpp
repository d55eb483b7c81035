// kivo-ui-gallery: every widget and surface of the toolkit in one window.
//
//   kivo-ui-gallery                          opens the window
//   kivo-ui-gallery --shot out.png [--theme light|dark] [--scale S] [--size WxH]

#include <memory>

#include "platform/ui/gallery.h"
#include "platform/ui/launch.h"

int main(int argc, char** argv) {
    kivo_ui::LaunchRecord record;
    record.app_id = "dev.kivo.gallery";
    record.make_app = [] { return std::make_unique<kivo_ui::GalleryApp>(); };
    record.default_size = [] { return kivo_ui::ShotSize{1280, 800}; };
    record.quit_on_close = [] { return true; };
    kivo_ui::run_or_exit(record, argc, argv);
    return 0;
}
