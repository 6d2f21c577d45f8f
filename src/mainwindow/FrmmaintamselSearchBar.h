#pragma once

// The quick search bar of the main window, bound to the window's send
// routines, its reply tree and the reply editor.

#include "mainwindow/LibraryCommands.h"

#include <functional>

class TFrmmaintamsel;
class TReplyTree;
class TSearchToolFrm;

TSearchToolFrm* CreateSearchBar(TFrmmaintamsel& window, TReplyTree* tree,
                                std::function<bool(const ReplyEditRequest&)> editReply);
