#pragma once

#include <QString>

// Gives the test process a home of its own: HOME and the XDG directories point into a fresh
// temporary directory, removed at exit, and no display is reachable, so nothing can wait for a person.
class TestEnvironment
{
public:
    static void setUp();
    static void tearDown();
    static QString home();
};
