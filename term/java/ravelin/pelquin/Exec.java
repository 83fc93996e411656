package ravelin.pelquin;

import java.io.FileDescriptor;

/** The terminal's natives, implemented by libravelin-pelquin2. */
public final class Exec {
    static {
        System.loadLibrary("ravelin-pelquin2");
    }

    private Exec() {}

    /**
     * Starts {@code command} with argv (command, arg0, arg1), cut at the first null, on a new
     * pseudo-terminal. Returns the master (descriptor -1 when nothing could be started) and
     * writes the child's process id (0 on failure) into {@code processId[0]}.
     */
    public static native FileDescriptor createSubprocess(
            String command, String arg0, String arg1, int[] processId);

    public static native void setPtyWindowSize(
            FileDescriptor fd, int row, int col, int xpixel, int ypixel);

    /** The child's exit code, 0 when a signal ended it, -1 when there is no such child. */
    public static native int waitFor(int processId);

    public static native void close(FileDescriptor fd);

    public static native void hangupProcessGroup(int processId);
}
