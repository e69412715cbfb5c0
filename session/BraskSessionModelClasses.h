#pragma once

// Registers the model classes of this library (and the alias BraskAuthMethod) so that archives can name
// them and copies can be made. Call once at start-up, before reading stored lists; calling again is harmless.
void registerSessionModelClasses();
