package termtest;

/** Loads the native library and reports how the VM took it. */
public final class LoadProbe {
    public static void main(String[] args) {
        try {
            System.loadLibrary("ravelin-pelquin2");
            System.out.println("loaded");
        } catch (Throwable t) {
            System.out.println("threw=" + t.getClass().getName());
        }
    }
}
