#pragma once

// The quick search bar of the panel, bound to the panel's send routines,
// its reply tree and the reply editor.

#include "mainwindow/LibraryCommands.h"

#include <functional>

class QObject;
class TReplySender;
class TReplyTree;
class TSearchToolFrm;
struct LibrarySelection;

// `panel` owns the sender and the selection: the bar reaches them only
// while it lives. The tree rebuilds its plate after an edit.
TSearchToolFrm* CreateSearchBar(QObject& panel, TSession& session, LibrarySelection& selection, TReplySender& sender,
                                TReplyTree* tree, std::function<bool(const ReplyEditRequest&)> editReply);
