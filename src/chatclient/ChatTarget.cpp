#include "chatclient/ChatTarget.h"

TTargetHolder CurTarget;
