#pragma once

// What the process sets up before its application object exists, in this order:
// - the application's and organisation's names, which every tunnel's log header and the settings read,
//   so they are in place before any tunnel is decoded;
// - the eight named value transformers the windows bind through;
// - the model classes that stored lists and copies name.
void MorvanePrepareProcess();
