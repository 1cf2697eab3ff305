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

namespace {

void setReopenHandler() {
    static TavikReopenHandler* handler = [[TavikReopenHandler alloc] init];
    [[NSAppleEventManager sharedAppleEventManager] setEventHandler:handler
                                                       andSelector:@selector(handleReopen:withReplyEvent:)
                                                     forEventClass:kCoreEventClass
                                                        andEventID:kAEReopenApplication];
}

}  // namespace

namespace tavik::runner {

void installReopenHandler(MainWindow* window) {
    reopenWindow = window;
    // AppKit installs its default handlers while the application finishes launching, over any handler set
    // before. Set now for a launch that has finished already, and again once launching has finished (told on
    // the main thread, which posts it).
    setReopenHandler();
    static id<NSObject> observer = nil;
    if (observer != nil) return;
    observer = [NSNotificationCenter.defaultCenter
        addObserverForName:NSApplicationDidFinishLaunchingNotification
                    object:nil
                     queue:nil
                usingBlock:^(NSNotification* note) {
                  (void)note;
                  setReopenHandler();
                  [NSNotificationCenter.defaultCenter removeObserver:observer];
                  observer = nil;
                }];
}

}  // namespace tavik::runner
