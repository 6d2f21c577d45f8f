#include "ChatTarget.h"

TTargetHolder CurTarget;
