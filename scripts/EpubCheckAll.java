// SPDX-License-Identifier: MIT
// Runs the EPUB validator (Debian's epubcheck) on every file given, in one
// Java process, and fails when any of them has a fatal error, an error or a
// warning. Started by scripts/epubcheck:
//
//   java -cp /usr/share/java/epubcheck.jar scripts/EpubCheckAll.java FILE.epub...

import com.adobe.epubcheck.api.EpubCheck;
import com.adobe.epubcheck.util.DefaultReportImpl;
import java.io.File;

public class EpubCheckAll {
  public static void main(String[] args) {
    int failed = 0;
    for (String path : args) {
      DefaultReportImpl report = new DefaultReportImpl(path);
      new EpubCheck(new File(path), report).doValidate();
      int problems = report.getFatalErrorCount() + report.getErrorCount() + report.getWarningCount();
      System.out.println(path + ": " + (problems == 0 ? "no errors, no warnings"
                                                      : problems + " errors and warnings"));
      if (problems > 0) failed++;
    }
    System.out.println(args.length + " EPUB files checked, " + failed + " failed");
    System.exit(failed == 0 ? 0 : 1);
  }
}
