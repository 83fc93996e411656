package ravelin.pelquin;

import java.io.FileDescriptor;

/** An Exec class that lacks hangupProcessGroup. */
public final class Exec {
    public static native FileDescriptor createSubprocess(
            String command, String arg0, String arg1, int[] processId);

    public static native void setPtyWindowSize(
            FileDescriptor fd, int row, int col, int xpixel, int ypixel);

    public static native int waitFor(int processId);

    public static native void close(FileDescriptor fd);
}
