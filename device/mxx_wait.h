// Marks nested event loops during which the device holds back record delivery.
#pragma once

class MXXWait
{
public:
    // Runs pending events once (user input excluded, at most 100 ms); the arguments are not used.
    static int wait(int, int, int);
    static bool idleLoopActive();

private:
    static int m_nest_depth; // user-interface thread only
};
