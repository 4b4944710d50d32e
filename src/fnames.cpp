// Camera time, names and stamps come with the file actions.
