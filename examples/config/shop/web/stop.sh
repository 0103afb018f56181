#!/bin/sh
echo "web stopped"
