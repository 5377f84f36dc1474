#pragma once

class QApplication;

// Start-up, the user-interface loop and shutdown; returns the exit code.
int runTarmelo(QApplication& app);
