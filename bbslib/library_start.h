// The library's modules: the one order in which they come up, and their state as a fresh start
// finds it.
#pragma once

namespace bbslib {

// The library's start-up steps in their order, on the services installed: the host's
// multitasker, the BBS configuration (and the open mode), the file layer, the user files. Each
// step starts its module afresh, so the library is as a fresh start finds it afterwards.
void StartLibrary();

// Every module of the library as a fresh start finds it, without the start-up steps (which ask
// the host): the configuration, the multitasker, the file layer, the user files, the node
// buffer. Files they held are dropped, not closed.
void ResetLibraryModules();

}  // namespace bbslib
