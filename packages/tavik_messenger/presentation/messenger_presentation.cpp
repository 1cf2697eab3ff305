/*
 * Defines the presentation interface's virtual destructor outside its header.
 */
#include "tavik_messenger/presentation/messenger_presentation.h"

namespace tavik {

MessengerPresentation::~MessengerPresentation() = default;

}  // namespace tavik
