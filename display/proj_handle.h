/*
 * Lets std::unique_ptr own PROJ objects and contexts, so each is released with proj_destroy or
 * proj_context_destroy when its handle goes.
 */
#pragma once

#include <memory>
#include <proj.h>

// Owning handles for PROJ objects.
struct ProjObjectDeleter {
    void operator()(PJ *object) const { proj_destroy(object); }
};
struct ProjContextDeleter {
    void operator()(PJ_CONTEXT *context) const { proj_context_destroy(context); }
};
using ProjObject = std::unique_ptr<PJ, ProjObjectDeleter>;
using ProjContext = std::unique_ptr<PJ_CONTEXT, ProjContextDeleter>;
