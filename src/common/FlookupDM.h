#pragma once

// The data module: the in-memory tables of the reply library, the client
// table and the locks that guard the shared ones. Created before the main
// window and freed after the worker pool has stopped.
class TFlookupDM {
public:
    TFlookupDM();
    ~TFlookupDM();
};

extern TFlookupDM* FlookupDM;
