package termtest;

/** Loads the native library (or the one named) and reports how the VM took it. */
public final class LoadProbe {
    public static void main(String[] args) {
        try {
            System.loadLibrary(args.length > 0 ? args[0] : "ravelin-pelquin2");
            System.out.println("loaded");
        } catch (Throwable t) {
            System.out.println("threw=" + t.getClass().getName());
        }
    }
}
