/*
 * Defines the global data-module pointer, null until assigned, and the class's defaulted
 * constructor and destructor.
 */
#include "FlookupDM.h"

TFlookupDM* FlookupDM = nullptr;

TFlookupDM::TFlookupDM() = default;
TFlookupDM::~TFlookupDM() = default;
