from corvanta.sdk.examples.dredge import main

main()
