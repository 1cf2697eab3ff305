#include "reopen_handler.h"

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#include <QPointer>

#include "main_window.h"

namespace {
QPointer<tavik::runner::MainWindow> reopenWindow;
}

// The reopen Apple event ('aevt'/'rapp') is what the Dock sends; answering it here takes the place of the
// application delegate's applicationShouldHandleReopen:hasVisibleWindows:.
@interface TavikReopenHandler : NSObject
- (void)handleReopen:(NSAppleEventDescriptor*)event withReplyEvent:(NSAppleEventDescriptor*)reply;
@end

@implementation TavikReopenHandler
- (void)handleReopen:(NSAppleEventDescriptor*)event withReplyEvent:(NSAppleEventDescriptor*)reply {
    (void)event;
    (void)reply;
    // A missing window is skipped. A visible window is left to the platform; a hidden or minimised one is
    // shown, made key and ordered front.
    if (reopenWindow.isNull()) return;
    reopenWindow->reopen();
}
@end

namespace tavik::runner {

void installReopenHandler(MainWindow* window) {
    static TavikReopenHandler* handler = [[TavikReopenHandler alloc] init];
    reopenWindow = window;
    [[NSAppleEventManager sharedAppleEventManager] setEventHandler:handler
                                                       andSelector:@selector(handleReopen:withReplyEvent:)
                                                     forEventClass:kCoreEventClass
                                                        andEventID:kAEReopenApplication];
}

}  // namespace tavik::runner
